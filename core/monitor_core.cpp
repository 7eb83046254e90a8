#include "monitor_core.h"

#include "ping/icmp_status.h"
#include "support/files.h"
#include "support/messages.h"

#include <algorithm>

namespace tarvelo {
namespace {

QByteArray LogBytes(const QString& text) {
    return text.toLocal8Bit();
}

} // namespace

MonitorCore::MonitorCore(MonitorView& view, TPing& ping, TTimer& timer, Clock& clock)
    : View(view), Ping(ping), Timer(timer), TheClock(clock) {
    // The component raises its events from the event loop: each is taken only
    // for the ping this test waits for, and what it throws is shown, never
    // let into the event loop.
    Ping.OnEchoReply = [this](QObject*, TICMP*, int32_t replies) {
        if (Expecting())
            Guarded([this, replies] { EchoReply(replies); });
    };
    Ping.OnPingDone = [this](QObject*, int32_t) {
        if (Expecting())
            Guarded([this] { PingEnded(); });
    };
    // A reply after its ping's time-out, before the next ping: kept in the
    // record as a late line, never counted.
    Ping.OnLateReply = [this](QObject*, TICMP*, uint16_t, int64_t roundTripUs) {
        Guarded([this, roundTripUs] { LateReply(roundTripUs); });
    };
}

MonitorCore::~MonitorCore() {
    Ping.OnEchoReply = nullptr;
    Ping.OnPingDone = nullptr;
    Ping.OnLateReply = nullptr;
}

template <typename Handler> void MonitorCore::Guarded(Handler handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        View.ShowError(ExceptionText(e));
    } catch (...) {
        View.ShowError(QStringLiteral("Unexpected error."));
    }
}

// ---- echo results and outages ---------------------------------------------------

void MonitorCore::UpdatePacketLoss(bool writeLine) {
    if (PingCount == 0)
        return;
    const auto p = static_cast<int32_t>(int64_t{FailCount} * 100 / PingCount);
    if (p == PacketLossPct)
        return;
    PacketLossPct = p;
    View.SetField(ResultField::PacketLoss, QString::number(PacketLossPct));
    const TDateTime now = Moment.local;
    if (PacketLossPct > 12 && writeLine)
        WriteLog(QStringLiteral("Packet Loss %: ") + View.FieldText(ResultField::PacketLoss) +
                 QStringLiteral("   ") + DateTimeToStr(now) + QStringLiteral("\r\n"));
}

void MonitorCore::FailureOutcome(const QString& destination) {
    ++FailCount;
    ++ConsecutiveFails;
    UpdatePacketLoss(Connected);
    View.AppendLine(QStringLiteral("Cannot ping host (") + destination + QStringLiteral(") : ") +
                    Ping.GetStatusText());
    View.AppendLine(QStringLiteral(" "));
    if (ConsecutiveFails == 3) {
        ++DisconnectCount;
        View.SetField(ResultField::Disconnects, QString::number(DisconnectCount));
        DisconnectTime = Moment.local;
        DisconnectElapsedMs = Moment.elapsedMs;
        View.SetField(ResultField::LastFailure, DateTimeToStr(DisconnectTime));
        WriteLog(QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("Number of disconnects: ") +
                 View.FieldText(ResultField::Disconnects) + QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("Packet Loss %: ") + View.FieldText(ResultField::PacketLoss) +
                 QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("Last ping failure: ") + View.FieldText(ResultField::LastFailure) +
                 QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("\r\n"));
        SyncLog();
        Connected = false;
        for (MonitorObserver* observer : Observers)
            observer->OutageDeclared(OutstandingDestination,
                                     View.FieldText(ResultField::LastFailure));
    }
}

void MonitorCore::ReplyOutcome() {
    const TEchoReply reply = Ping.GetLastReply();
    ConsecutiveFails = 0;
    TotalResponseMs += reply.RoundTripTime;
    AverageMs = static_cast<int32_t>(TotalResponseMs / (PingCount - FailCount));
    View.SetField(ResultField::AverageResponse, QString::number(AverageMs));
    View.AppendLine(QStringLiteral("Received ") + QString::number(reply.DataSize) +
                    QStringLiteral(" bytes from ") + Ping.GetTargetIP() + QStringLiteral(" in ") +
                    QString::number(reply.RoundTripTime) + QStringLiteral(" msecs"));
    View.AppendLine(QStringLiteral(" "));
    UpdatePacketLoss(true);
    if (!Connected) {
        ReconnectTime = Moment.local;
        View.SetField(ResultField::LastReconnect, DateTimeToStr(ReconnectTime));
        // Measured on the clock that does not jump, so daylight saving and
        // clock adjustments do not change an outage's length.
        const int64_t elapsed = Moment.elapsedMs - DisconnectElapsedMs;
        const TDateTime d(static_cast<double>(elapsed < 0 ? 0 : elapsed) / MSecsPerDay);
        TotalDown = TotalDown + d;
        if (d > LongestDown)
            LongestDown = d;
        View.SetField(ResultField::TotalDownTime, DurationText(TotalDown));
        View.SetField(ResultField::LongestDownTime, DurationText(LongestDown));
        if (PacketLossPct <= 12) {
            WriteLog(QStringLiteral("\r\n"));
            WriteLog(QStringLiteral("Packet Loss %: ") + View.FieldText(ResultField::PacketLoss) +
                     QStringLiteral("\r\n"));
        }
        WriteLog(QStringLiteral("Reconnect time: ") + View.FieldText(ResultField::LastReconnect) +
                 QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("Duration of this disconnect: ") + DurationText(d) +
                 QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("Total down time/Longest down time: ") +
                 View.FieldText(ResultField::TotalDownTime) + QStringLiteral(" / ") +
                 View.FieldText(ResultField::LongestDownTime) + QStringLiteral("\r\n"));
        WriteLog(QStringLiteral("\r\n"));
        SyncLog();
        Connected = true;
        for (MonitorObserver* observer : Observers)
            observer->Reconnected(OutstandingDestination, DurationText(d), d.Value * 86400.0);
    }
}

void MonitorCore::Counted(bool reply, const QString& address, bool connectionChanged) {
    PingOutcome outcome;
    outcome.tickUtc = OutstandingTickUtc;
    outcome.outcomeUtc = Moment.utc;
    outcome.elapsedMs = Moment.elapsedMs;
    outcome.sequence = OutstandingSequence;
    outcome.destination = OutstandingDestination;
    outcome.address = address;
    outcome.reply = reply;
    const TICMP* engine = Ping.Engine();
    outcome.status = engine ? engine->GetStatusCode() : 0;
    outcome.statusText = reply ? QStringLiteral("Success") : Ping.GetStatusText();
    if (reply && engine) {
        outcome.rttUs = engine->GetLastRoundTripUs();
        // A facility that does not measure in microseconds: its milliseconds.
        if (outcome.rttUs < 0)
            outcome.rttUs = int64_t{Ping.GetLastReply().RoundTripTime} * 1000;
    }
    // Only a request that went out and ran out of time can have a late reply.
    if (!reply && !address.isEmpty() && outcome.status == IP_REQ_TIMED_OUT)
        TimedOut = outcome;
    // An outage and a reconnection reach the disk, as in the log.
    WriteRecordLine(RecordLine::Counted(outcome), connectionChanged);
    for (MonitorObserver* observer : Observers)
        observer->PingCounted(outcome);
}

void MonitorCore::WriteRecordLine(const RecordLine& line, bool sync) {
    if (!Record.IsOpen())
        return;
    const bool failedBefore = Record.Failed();
    Record.Write(line);
    if (sync)
        Record.Sync();
    // The first failure of a test is said once; the test goes on.
    if (!failedBefore && Record.Failed())
        View.ReportProblem(QStringLiteral("Cannot write to the record file ") + Record.Path() +
                           QStringLiteral(": ") + Record.FailureReason());
}

void MonitorCore::EchoReply(int32_t replies) {
    ReplyEventRaised = true;
    Moment = TheClock.Read();
    const bool wasConnected = Connected;
    // Only a real echo reply counts: an ICMP error about the request (a
    // router's "host unreachable", an expired TTL) arrives as one reply record
    // with an error status and is a failure.
    const bool reply = replies != 0 && Ping.GetLastReply().Status == 0;
    if (reply)
        ReplyOutcome();
    else
        FailureOutcome(Ping.GetTargetIP());
    Counted(reply, Ping.GetTargetIP(), Connected != wasConnected);
}

// ---- schedule --------------------------------------------------------------------

void MonitorCore::Tick() {
    // One ping at a time: a tick that falls due while one is outstanding is
    // delivered once its outcome is in.
    if (Outstanding) {
        TickDue = true;
        return;
    }
    const QString destination = View.Parameter(ParameterField::Destination);
    const int32_t n = PingCount;
    ++PingCount;
    View.AppendLine(QStringLiteral("#") + QString::number(n) + QStringLiteral(" Ping ") +
                    destination);
    ReplyEventRaised = false;
    TimedOut.reset();
    Outstanding = true;
    OutstandingDestination = destination;
    OutstandingSequence = n;
    OutstandingTickUtc = TheClock.NowUtc();
    OutstandingTest = TestNumber;
    // The outcome comes from the event loop (PingEnded), or before this
    // returns where the ICMP facility answers at once.
    Ping.StartPing();
}

void MonitorCore::PingEnded() {
    Outstanding = false;
    // A destination that does not resolve raises no reply event; the attempt
    // is a failure all the same. No address is known, so the line names the
    // destination as typed.
    if (!ReplyEventRaised && LogOpen()) {
        Moment = TheClock.Read();
        const bool wasConnected = Connected;
        FailureOutcome(OutstandingDestination);
        Counted(false, QString(), Connected != wasConnected);
    }
    if (TickDue && Timer.GetEnabled()) {
        // The tick that fell due meanwhile, once; the next one a whole delay
        // later, as after a tick that came late.
        TickDue = false;
        Timer.Restart();
        Tick();
    }
    TickDue = false;
}

void MonitorCore::LateReply(int64_t roundTripUs) {
    if (!TimedOut || Outstanding || !LogOpen())
        return;
    PingOutcome late = *TimedOut;
    TimedOut.reset();
    const ClockReading now = TheClock.Read();
    late.outcomeUtc = now.utc;
    late.elapsedMs = now.elapsedMs;
    late.rttUs = std::max<int64_t>(roundTripUs, 0);
    WriteRecordLine(RecordLine::Late(late), false);
}

void MonitorCore::CutShortOutstandingPing() {
    TickDue = false;
    if (!Outstanding)
        return;
    // The ping has no outcome: it is not counted, and whatever the component
    // might still have for it is dropped.
    Ping.CancelPing();
    Outstanding = false;
    --PingCount;
    View.AppendLine(QStringLiteral("Ping #") + QString::number(PingCount) +
                    QStringLiteral(" cut short by Stop: not counted"));
}

// ---- test control -------------------------------------------------------------------

bool MonitorCore::Start() {
    ++TestNumber;
    Outstanding = false;
    TickDue = false;
    Connected = true;
    PingCount = 0;
    TotalResponseMs = 0;
    AverageMs = 0;
    ConsecutiveFails = 0;
    FailCount = 0;
    PacketLossPct = 0;
    DisconnectCount = 0;
    for (const ResultField field :
         {ResultField::PacketLoss, ResultField::Disconnects, ResultField::LastFailure,
          ResultField::LastReconnect, ResultField::TotalDownTime, ResultField::LongestDownTime,
          ResultField::AverageResponse})
        View.SetField(field, QString());
    LongestDown = TDateTime();
    TotalDown = TDateTime();
    View.ClearDisplay();

    // The record first: when it cannot be had, the log is not touched.
    if (!OpenRecordForTest())
        return false;
    if (!OpenLogForTest()) {
        CloseRecord();
        return false;
    }

    View.TestStarted(WriteStartLine());

    View.SetField(ResultField::PacketLoss, QStringLiteral("0"));
    View.SetField(ResultField::Disconnects, QStringLiteral("0"));
    View.SetField(ResultField::AverageResponse, QStringLiteral("0"));
    View.SetField(ResultField::TotalDownTime, QStringLiteral("0"));
    View.SetField(ResultField::LongestDownTime, QStringLiteral("0"));
    View.SetField(ResultField::LastFailure, QStringLiteral("N/A"));
    View.SetField(ResultField::LastReconnect, QStringLiteral("N/A"));

    const QDateTime startUtc = TheClock.NowUtc();
    for (MonitorObserver* observer : Observers)
        observer->TestStarted(View.Parameter(ParameterField::Destination), startUtc);
    return true;
}

void MonitorCore::Stop() {
    ++TestNumber;
    WriteSummary();
    CloseLog();
    CloseRecord();
    for (MonitorObserver* observer : Observers)
        observer->TestStopped();
}

// ---- log file ----------------------------------------------------------------------

bool MonitorCore::OpenRecordForTest() {
    if (RecordPath.isEmpty())
        return true;
    QString why;
    if (Record.Open(RecordPath, why))
        return true;
    View.ShowMessage(QStringLiteral("Unable to open the record file ") + RecordPath +
                     QStringLiteral(": ") + why + QStringLiteral("."));
    return false;
}

void MonitorCore::CloseRecord() {
    Record.Close();
}

bool MonitorCore::OpenLogForTest() {
    const QString name = View.Parameter(ParameterField::LogFileName);
    // A symbolic link, a FIFO or a device in the log's place is neither
    // replaced nor written through: the user is told, and nothing is touched.
    if (IsSpecialFile(name)) {
        View.ShowMessage(QStringLiteral("Unable to create file ") + name + QStringLiteral("."));
        return false;
    }
    if (FileExists(name) && !View.AppendToLog()) {
        if (!DeleteFile(name)) {
            View.ShowMessage(QStringLiteral("Unable to delete existing log. (File open?)"));
            return false;
        }
    }
    if (name.isEmpty()) {
        View.ShowMessage(QStringLiteral("No log file selected."));
        View.FocusLogFileName();
        return false;
    }
    LogFile.reset(LogStream::Open(name));
    if (!LogFile) {
        View.ShowMessage(QStringLiteral("Unable to create file ") + name + QStringLiteral("."));
        return false;
    }
    return true;
}

QString MonitorCore::WriteStartLine() {
    const QString startText = QStringLiteral("Test Start time: ") + DateTimeToStr(TheClock.Now()) +
                              QStringLiteral("\r\n");
    WriteLog(QStringLiteral("**************  ") + startText);
    SyncLog();
    return startText;
}

void MonitorCore::WriteLog(const QString& text) {
    LogOperation([this, &text] { LogFile->Write(LogBytes(text)); });
}

void MonitorCore::SyncLog() {
    LogOperation([this] { LogFile->Sync(); });
}

template <typename Operation> void MonitorCore::LogOperation(Operation operation) {
    if (!LogFile)
        return;
    const bool failedBefore = LogFile->Failed();
    operation();
    // The first failure of a test is shown once; the test goes on.
    if (!failedBefore && LogFile->Failed())
        View.AppendLine(QStringLiteral("Cannot write to the log file ") + LogFile->Path() +
                        QStringLiteral(": ") + LogFile->FailureReason());
}

void MonitorCore::WriteSummary() {
    WriteLog(QStringLiteral("\r\n\r\n"));
    WriteLog(QStringLiteral("**************** Test Summary ****************\r\n"));
    WriteLog(QStringLiteral("Test Ending time: ") + DateTimeToStr(TheClock.Now()) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Ping destination: ") + View.Parameter(ParameterField::Destination) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Delay between pings (sec): ") + View.Parameter(ParameterField::Delay) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Ping timeout (sec): ") + View.Parameter(ParameterField::Timeout) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Total Ping attempts: ") + QString::number(PingCount) +
             QStringLiteral(" Responses: ") + QString::number(PingCount - FailCount) +
             QStringLiteral(" Packet loss: ") + QString::number(PacketLossPct) +
             QStringLiteral("%.\r\n"));
    WriteLog(QStringLiteral("Average ping response time: ") +
             View.FieldText(ResultField::AverageResponse) + QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Host unreachable count: ") + View.FieldText(ResultField::Disconnects) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Total down time: ") + View.FieldText(ResultField::TotalDownTime) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("Longest down time: ") + View.FieldText(ResultField::LongestDownTime) +
             QStringLiteral("\r\n"));
    WriteLog(QStringLiteral("**********************************************\r\n"));
    WriteLog(QStringLiteral("\r\n\r\n"));
}

void MonitorCore::CloseLog() {
    if (!LogFile)
        return;
    const std::unique_ptr<LogStream> log = std::move(LogFile);
    log->Close();
    if (log->Failed())
        View.ShowMessage(QStringLiteral("The log file ") + log->Path() +
                         QStringLiteral(" is incomplete: some of this test's lines could not "
                                        "be written (") +
                         log->FailureReason() +
                         QStringLiteral("). Free space on its disk or choose another log "
                                        "file before the next test."));
}

} // namespace tarvelo
