#pragma once

#include "logstream.h"
#include "monitor_observer.h"
#include "monitor_view.h"
#include "ping_record.h"

#include "ping/ping.h"
#include "support/clock.h"
#include "support/datetime.h"
#include "support/timer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvelo {

// The monitoring rules of one test at a time, free of any window: the state of
// the test, the processing of each ping's outcome with outages and
// reconnections, the packet-loss lines, the log with its start line and
// summary, the per-ping record, and the sequencing of ticks and pings.
//
// It drives the ping component and the ping timer it is given (the window's
// Ping1 and Timer1, or the headless monitor's own), takes the component's
// reply and end events itself (for as long as it lives), shows and reads
// texts through a MonitorView, and tells its observers what happened.
// Everything runs on the thread that owns the component and the timer.
class MonitorCore {
public:
    MonitorCore(MonitorView& view, TPing& ping, TTimer& timer, Clock& clock);
    ~MonitorCore();

    MonitorCore(const MonitorCore&) = delete;
    MonitorCore& operator=(const MonitorCore&) = delete;

    // Writes a per-ping record to this file from the next Start on (empty:
    // none).
    void SetRecordPath(const QString& path) { RecordPath = path; }
    void AddObserver(MonitorObserver* observer) { Observers.push_back(observer); }
    // Writes a line of another kind than the test's own pings (a probe's
    // ping, a sleep, a path, a verdict) into the test's record, if it keeps
    // one, among its pings; `sync` forces it to disk.
    void WriteRecordLine(const RecordLine& line, bool sync);

    // ---- test control
    // Start up to its start line: resets the state and the result fields,
    // clears the display, opens the record and the log (replaced or appended
    // to, as the view says), writes the start line and primes the fields.
    // False when a file could not be opened, after the view has shown why.
    // The caller then hands the destination to the component and starts the
    // timer.
    bool Start();
    // A ping still waiting has no outcome: it is not counted and whatever
    // comes for it is dropped. Call once the timer has stopped, before Stop.
    void CutShortOutstandingPing();
    // Writes the summary and closes the log and the record. Nothing of the
    // state changes.
    void Stop();
    bool LogOpen() const { return LogFile != nullptr; }

    // ---- ticks and pings
    // A tick of the ping timer, with the destination as the view has it: one attempt
    // counted and announced, one ping started; while a ping is outstanding
    // the tick is kept for its end instead (once, however many come).
    void Tick();
    // Whether an event of the component belongs to the ping this test waits
    // for.
    bool Expecting() const { return Outstanding && OutstandingTest == TestNumber; }
    // The component's reply event for that ping: `replies` is its reply
    // count (0: failed); the rest is read from the component.
    void EchoReply(int32_t replies);
    // The component's end of that ping: an attempt without a reply event (a
    // name that did not resolve) fails here; a tick kept meanwhile follows.
    void PingEnded();
    bool PingOutstanding() const { return Outstanding; }
    // A reply to the last ping, which failed with its time-out, arriving
    // after it and before the next ping was sent, `roundTripUs` after that
    // ping went out: a late line in the record, once. It is no reply: no
    // count, log line or observer sees it. Nothing when the last ping was
    // answered, another has begun, or the test has ended.
    void LateReply(int64_t roundTripUs);

    // ---- the state, for display and tests
    bool IsConnected() const { return Connected; }
    TDateTime GetDisconnectTime() const { return DisconnectTime; }
    TDateTime GetReconnectTime() const { return ReconnectTime; }
    TDateTime GetLongestDown() const { return LongestDown; }
    TDateTime GetTotalDown() const { return TotalDown; }
    int32_t GetDisconnectCount() const { return DisconnectCount; }
    int32_t GetPacketLossPct() const { return PacketLossPct; }
    int32_t GetAverageMs() const { return AverageMs; }
    int32_t GetPingCount() const { return PingCount; }
    int32_t GetFailCount() const { return FailCount; }
    int64_t GetTotalResponseMs() const { return TotalResponseMs; }
    int32_t GetConsecutiveFails() const { return ConsecutiveFails; }

private:
    template <typename Handler> void Guarded(Handler handler);
    void FailureOutcome(const QString& destination);
    void ReplyOutcome();
    void UpdatePacketLoss(bool writeLine);
    // The record's line and the observers, for the outcome just processed;
    // `connectionChanged`: it declared an outage or ended one.
    void Counted(bool reply, const QString& address, bool connectionChanged);

    bool OpenRecordForTest();
    bool OpenLogForTest();
    QString WriteStartLine();
    void WriteLog(const QString& text);
    void SyncLog();
    template <typename Operation> void LogOperation(Operation operation);
    void WriteSummary();
    void CloseLog();
    void CloseRecord();

    MonitorView& View;
    TPing& Ping;
    TTimer& Timer;
    Clock& TheClock;
    std::vector<MonitorObserver*> Observers;
    QString RecordPath;
    PingRecord Record;

    // The ping of the current tick: outstanding from the tick until its end.
    // Ticks that fall due meanwhile are kept as one. Each test has a number
    // of its own, so that nothing of an earlier test's ping is ever taken for
    // the current one's.
    bool Outstanding = false;
    bool TickDue = false;
    bool ReplyEventRaised = false;
    QString OutstandingDestination;
    int32_t OutstandingSequence = 0;
    QDateTime OutstandingTickUtc;
    // The last ping's outcome while a late reply to it would be recorded:
    // from its time-out to the next tick.
    std::optional<PingOutcome> TimedOut;
    uint64_t TestNumber = 0;
    uint64_t OutstandingTest = 0;
    // The clocks, read once when the current outcome came in: its log
    // lines, its record line and the outage it starts or ends all take
    // their times from this one reading.
    ClockReading Moment{};

    // The monitoring state of one test.
    bool Connected = false;
    TDateTime DisconnectTime;
    TDateTime ReconnectTime;
    TDateTime LongestDown;
    TDateTime TotalDown;
    std::unique_ptr<LogStream> LogFile;
    int32_t DisconnectCount = 0;
    int32_t PacketLossPct = 0;
    int32_t AverageMs = 0;
    int32_t PingCount = 0;
    int32_t FailCount = 0;
    // 64 bits: a long test with slow replies passes 2^31 ms of summed
    // round-trip time.
    int64_t TotalResponseMs = 0;
    int32_t ConsecutiveFails = 0;
    // When the current outage was declared, on the clock that does not jump.
    int64_t DisconnectElapsedMs = 0;
};

} // namespace tarvelo
