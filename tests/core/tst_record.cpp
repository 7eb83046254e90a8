// The per-ping record as the core writes it and the report reads it: the
// report measures outages as the core does, whatever the wall clock did; the
// record reaches the disk at the log's events; a line cut off by an earlier
// run is ended before the next; a line is always one ping; a ping cut short
// at Stop leaves no trace.

#include "core_fixtures.h"
#include "tests/common/files.h"

#include "fakes/async_echo.h"
#include "report/figures.h"
#include "report/page.h"
#include "report/record.h"
#include "report/utctime.h"

#include <QtTest>

#include <cmath>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::test;

Q_DECLARE_METATYPE(tarvelo::RecordLine)

namespace {

// Every fdatasync of this process, by the file it was for. Defined here, it
// takes the place of the C library's for the code linked into this program.
std::vector<std::pair<dev_t, ino_t>> DataSyncs;

} // namespace

extern "C" int fdatasync(int fd) {
    using Real = int (*)(int);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fdatasync"));
    struct stat st {};
    if (::fstat(fd, &st) == 0)
        DataSyncs.emplace_back(st.st_dev, st.st_ino);
    return real(fd);
}

namespace {

int DataSyncsOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(
        std::count(DataSyncs.begin(), DataSyncs.end(), std::make_pair(st.st_dev, st.st_ino)));
}

// What the observers are told.
class RecordingObserver final : public MonitorObserver {
public:
    void TestStarted(const QString&, const QDateTime&) override { Events << "started"; }
    void PingCounted(const PingOutcome& o) override {
        Events << QStringLiteral("counted #%1").arg(o.sequence);
    }
    void OutageDeclared(const QString&, const QString&) override { Events << "outage"; }
    void Reconnected(const QString&, const QString&, double downSeconds) override {
        Events << "reconnected";
        DownMs << std::llround(downSeconds * 1000);
    }
    void TestStopped() override { Events << "stopped"; }

    QStringList Events;
    QList<qint64> DownMs;
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

report::ReadResult ReadRecord(const QString& path) {
    const QByteArray text = ReadAll(path);
    return report::ParseRecord(std::string_view(text.constData(), std::size_t(text.size())));
}

// The texts a log line of the given start has, in order.
QStringList LogValues(const QByteArray& log, const QString& start) {
    QStringList values;
    for (const QString& line : QString::fromLocal8Bit(log).split(QStringLiteral("\r\n")))
        if (line.startsWith(start))
            values << line.mid(start.size());
    return values;
}

// A report time (UTC milliseconds) as the log shows a local time.
QString AsLogTime(std::int64_t utcMs) {
    return DateTimeToStr(
        TDateTime::FromQDateTime(QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toLocalTime()));
}

QString AsLogDuration(std::int64_t ms) {
    return DurationText(TDateTime(static_cast<double>(ms) / MSecsPerDay));
}

qint64 Ms(TDateTime duration) {
    return std::llround(duration.Value * MSecsPerDay);
}

const QByteArray Header = PingRecord::Header;
const QByteArray FirstHeader = "time,sequence,destination,address,status,status_text,rtt_us\n";
const QByteArray SecondHeader =
    "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms\n";
const QByteArray Line = "2026-03-14T09:00:00.000Z,0,127.0.0.1,127.0.0.1,0,Success,1250,"
                        "2026-03-14T09:00:00.001Z,999000,ping,destination,,,\n";
const QByteArray FirstLine = "2026-03-14T09:00:00.000Z,0,127.0.0.1,127.0.0.1,0,Success,1250\n";
const QByteArray SecondLine = "2026-03-14T09:00:00.000Z,0,127.0.0.1,127.0.0.1,0,Success,1250,"
                              "2026-03-14T09:00:00.001Z,999000\n";

} // namespace

class TestRecord : public QObject {
    Q_OBJECT
private slots:
    void reportMeasuresOutagesAsTheLog();
    void forcedToDiskAtTheLogsEvents();
    void runAfterACutOff_data();
    void runAfterACutOff();
    void lineOfEachKind_data();
    void lineOfEachKind();
    void lineBreaksStayInTheirLine();
    void pingCutShortAtStopLeavesNoTrace();
    void lateReplyIsRecordedOnly();
};

// One test through the core and the report, with time-outs that take their
// whole time, two outages and the wall clock set two hours forward during
// the first: each outage as the report measures it, and the totals, are the
// core's own figures to the millisecond; the log shows them in whole seconds,
// and the report's start and end of each are the log's.
void TestRecord::reportMeasuresOutagesAsTheLog() {
    CoreFixture f(QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)));
    const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(recordPath);
    RecordingObserver observer;
    f.core->AddObserver(&observer);
    // Ticks five seconds apart; a ping takes its round trip, a time-out the
    // whole three seconds.
    constexpr int64_t Delay = 5000, Timeout = 3000;
    int64_t waited = 0;
    f.echo->onSend = [&](const EchoOutcome& o) {
        waited = o.replies != 0 ? o.roundTrip : Timeout;
        f.clock.Advance(waited);
    };
    auto tick = [&](const EchoOutcome& outcome) {
        f.Tick(outcome, Delay - waited);
    };
    f.StartStop();
    tick(EchoOutcome::Reply(20));
    for (int i = 0; i < 4; ++i)
        tick(EchoOutcome::TimedOut()); // the outage is declared at the third
    f.clock.StepWallClock(2 * 3600 * 1000);
    tick(EchoOutcome::TimedOut());
    tick(EchoOutcome::Reply(7));
    tick(EchoOutcome::Reply(9));
    for (int i = 0; i < 4; ++i)
        tick(EchoOutcome::TimedOut());
    tick(EchoOutcome::Reply(12));
    f.clock.Advance(700);
    f.StartStop();

    // The core's own figures.
    QCOMPARE(observer.DownMs, (QList<qint64>{3 * Delay + 7 - Timeout, 2 * Delay + 12 - Timeout}));
    const qint64 total = Ms(f.core->GetTotalDown());
    const qint64 longest = Ms(f.core->GetLongestDown());
    QCOMPARE(total, observer.DownMs[0] + observer.DownMs[1]);
    QCOMPARE(longest, observer.DownMs[0]);

    const report::ReadResult read = ReadRecord(recordPath);
    QVERIFY2(read.IsRecord, read.Problem.c_str());
    QCOMPARE(read.Data.Damaged, std::uint64_t(0));
    const report::Figures figures = report::ComputeFigures(read.Data);
    QCOMPARE(figures.Outages.size(), std::size_t(2));
    QList<qint64> reported;
    for (const report::Outage& o : figures.Outages)
        reported << o.Duration();
    QCOMPARE(reported, observer.DownMs);
    QCOMPARE(figures.OutageTime, total);
    QCOMPARE(std::max(reported[0], reported[1]), longest);
    QCOMPARE(figures.UnmeasuredTests, std::uint64_t(0));
    // Monitored from the first outcome to the last, on the same clock.
    QCOMPARE(figures.Monitored, 12 * Delay + 12 - 20);

    // The log in whole seconds; the report's times are the log's.
    const QByteArray log = f.Log();
    QStringList durations, starts, ends;
    for (const report::Outage& o : figures.Outages) {
        durations << AsLogDuration(o.Duration());
        starts << AsLogTime(o.Start);
        ends << AsLogTime(o.End);
    }
    QCOMPARE(LogValues(log, QStringLiteral("Duration of this disconnect: ")), durations);
    QCOMPARE(durations, (QStringList{"0 H 0 Min 12 Sec ", "0 H 0 Min 7 Sec "}));
    QCOMPARE(LogValues(log, QStringLiteral("Last ping failure: ")), starts);
    QCOMPARE(LogValues(log, QStringLiteral("Reconnect time: ")), ends);
    QCOMPARE(LogValues(log, QStringLiteral("Total down time: ")),
             QStringList{AsLogDuration(figures.OutageTime)});
    QCOMPARE(LogValues(log, QStringLiteral("Longest down time: ")),
             QStringList{AsLogDuration(reported[0])});

    // And the page says so.
    report::PageOptions options;
    const std::string page = report::RenderPage(read.Data, figures, options);
    QVERIFY(page.find(report::DurationText(reported[0])) != std::string::npos);
    QVERIFY(page.find("between ticks") == std::string::npos);
    QVERIFY(page.find("the wall clock was set during the test") != std::string::npos);
}

// The record reaches the disk where the log does: at the start, at an
// outage, at a reconnection and at the end; not at every ping.
void TestRecord::forcedToDiskAtTheLogsEvents() {
    // Files of earlier tests are gone, and their numbers may come again.
    DataSyncs.clear();
    CoreFixture f;
    const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(recordPath);
    QStringList steps;
    QList<int> syncs;
    auto step = [&](const QString& name) {
        steps << name;
        syncs << DataSyncsOf(recordPath);
    };
    f.StartStop();
    step("start");
    f.Tick(EchoOutcome::Reply(1));
    f.Tick(EchoOutcome::TimedOut());
    f.Tick(EchoOutcome::TimedOut());
    step("two failures");
    f.Tick(EchoOutcome::TimedOut());
    step("outage");
    f.Tick(EchoOutcome::TimedOut());
    step("a failure more");
    f.Tick(EchoOutcome::Reply(1));
    step("reconnection");
    f.Tick(EchoOutcome::Reply(1));
    step("a reply");
    f.StartStop();
    step("end");
    QCOMPARE(steps.size(), syncs.size());
    QCOMPARE(syncs, (QList<int>{1, 1, 2, 2, 3, 3, 4}));
}

void TestRecord::runAfterACutOff_data() {
    // What the file held before the run, what the run wrote before its own
    // line, and what the report makes of the file afterwards.
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<int>("pings");
    QTest::addColumn<QString>("damaged"); // the reason, if a line is damaged
    QTest::addColumn<int>("unmeasuredTests");

    const QByteArray cutOff = PingRecord::CutOffEnd;
    const QString cut = QStringLiteral("cut off when the run that wrote it ended");
    QTest::newRow("new file") << QByteArray() << Header << 1 << "" << 0;
    QTest::newRow("whole lines") << Header + Line << QByteArray() << 2 << "" << 0;
    QTest::newRow("cut inside the last number")
        << Header + Line.chopped(3) << cutOff << 1 << cut << 0;
    QTest::newRow("cut inside a quoted field")
        << Header + "2026-03-14T09:00:00.000Z,0,\"a,b" << cutOff << 1 << cut << 0;
    QTest::newRow("cut after a quoted field")
        << Header + "2026-03-14T09:00:00.000Z,0,\"a,b\"" << cutOff << 1 << cut << 0;
    QTest::newRow("cut after a comma")
        << Header + "2026-03-14T09:00:00.000Z,0," << cutOff << 1 << cut << 0;
    QTest::newRow("cut inside the header") << Header.left(20) << Header.mid(20) << 1 << "" << 0;
    QTest::newRow("a record of the first format")
        << FirstHeader + FirstLine << Header << 2 << "" << 1;
    QTest::newRow("a record of the first format, cut")
        << FirstHeader + FirstLine.chopped(2) << cutOff + Header << 1 << cut << 0;
    QTest::newRow("a record of the second format")
        << SecondHeader + SecondLine << Header << 2 << "" << 0;
}

// A run that finds the file's last line cut off (a crash, a full disk) ends
// it first, so that only that line is lost and is read as damaged, never as
// a ping; a header of other columns is followed by this run's own.
void TestRecord::runAfterACutOff() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, inserted);
    QFETCH(int, pings);
    QFETCH(QString, damaged);
    QFETCH(int, unmeasuredTests);

    CoreFixture f;
    const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
    if (!before.isEmpty())
        QVERIFY(WriteFile(recordPath, before));
    f.core->SetRecordPath(recordPath);
    f.StartStop();
    f.Tick(EchoOutcome::Reply(1));
    f.StartStop();

    const QByteArray after = ReadAll(recordPath);
    QVERIFY2(after.startsWith(before + inserted), after.constData());
    const QByteArray added = after.mid(before.size() + inserted.size());
    QCOMPARE(added.count('\n'), 1);
    QVERIFY2(added.startsWith("2026-03-14T") && added.endsWith(",1001000,ping,destination,,,\n"),
             added.constData());

    const report::ReadResult read = ReadRecord(recordPath);
    QVERIFY2(read.IsRecord, read.Problem.c_str());
    QCOMPARE(int(read.Data.Pings.size()), pings);
    QCOMPARE(read.Data.Damaged, std::uint64_t(damaged.isEmpty() ? 0 : 1));
    if (!damaged.isEmpty())
        QVERIFY2(QString::fromStdString(read.Data.FirstDamaged.front().Reason).startsWith(damaged),
                 read.Data.FirstDamaged.front().Reason.c_str());
    QVERIFY(read.Data.Pings.back().Measured);
    QCOMPARE(int(report::ComputeFigures(read.Data).UnmeasuredTests), unmeasuredTests);
}

void TestRecord::lineOfEachKind_data() {
    QTest::addColumn<RecordLine>("line");
    QTest::addColumn<QByteArray>("text");

    const QDateTime tick(QDate(2026, 3, 14), QTime(9, 0, 0), Qt::UTC);
    const ClockReading at{TDateTime(), tick.addMSecs(4321), 7654321};
    PingOutcome probe;
    probe.tickUtc = tick;
    probe.outcomeUtc = tick.addMSecs(3000);
    probe.elapsedMs = 7653000;
    probe.sequence = 12;
    probe.destination = QStringLiteral("192.0.2.80");
    probe.address = QStringLiteral("198.51.100.1");
    probe.status = 11013;
    probe.statusText = QStringLiteral("TTL expired in transit");
    probe.role = ProbeRole::ProviderHop;
    QTest::newRow("a provider hop's probe")
        << RecordLine::Counted(probe)
        << QByteArray("2026-03-14T09:00:00.000Z,12,192.0.2.80,198.51.100.1,11013,"
                      "TTL expired in transit,,2026-03-14T09:00:03.000Z,7653000,"
                      "ping,provider_hop,,,\n");
    PingOutcome late = probe;
    late.address = late.destination;
    late.role = ProbeRole::Destination;
    late.statusText = QStringLiteral("Success");
    late.rttUs = 3456789;
    late.outcomeUtc = tick.addMSecs(3457);
    late.elapsedMs = 7653457;
    QTest::newRow("late reply")
        << RecordLine::Late(late)
        << QByteArray("2026-03-14T09:00:00.000Z,12,192.0.2.80,192.0.2.80,0,Success,3456789,"
                      "2026-03-14T09:00:03.457Z,7653457,late,destination,,,\n");
    // A sleep began its length before the reading that found it.
    QTest::newRow("sleep") << RecordLine::Sleep(at, 3600000)
                           << QByteArray("2026-03-14T08:00:04.321Z,,,,,,,2026-03-14T09:00:04.321Z,"
                                         "7654321,sleep,,,3600000,\n");
    QTest::newRow("path") << RecordLine::Path(QStringLiteral("192.0.2.80"), at, LocalPath::Up,
                                              QStringLiteral("veth0"),
                                              QStringLiteral("203.0.113.1"))
                          << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,,,,,"
                                        "2026-03-14T09:00:04.321Z,7654321,path,,,,"
                                        "state=up interface=veth0 gateway=203.0.113.1\n");
    QTest::newRow("no route")
        << RecordLine::Path(QStringLiteral("192.0.2.80"), at, LocalPath::NoRoute, QString(),
                            QString())
        << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,,,,,2026-03-14T09:00:04.321Z,7654321,"
                      "path,,,,state=no-route interface= gateway=\n");
    QTest::newRow("hop found") << RecordLine::Hop(QStringLiteral("192.0.2.80"), at,
                                                  QStringLiteral("198.51.100.1"), 2)
                               << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,198.51.100.1,,,,"
                                             "2026-03-14T09:00:04.321Z,7654321,hop,,,,ttl=2\n");
    QTest::newRow("hop not found")
        << RecordLine::Hop(QStringLiteral("192.0.2.80"), at, QString(), 5)
        << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,,,,,2026-03-14T09:00:04.321Z,7654321,"
                      "hop,,,,ttl=0\n");
    QTest::newRow("verdict declared")
        << RecordLine::Judged(QStringLiteral("192.0.2.80"), at,
                              {Verdict::Provider, VerdictEvent::What::Declared, 0})
        << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,,,,,2026-03-14T09:00:04.321Z,7654321,"
                      "verdict,,provider,,declared\n");
    QTest::newRow("verdict ended")
        << RecordLine::Judged(QStringLiteral("192.0.2.80"), at,
                              {Verdict::Asleep, VerdictEvent::What::Ended, 61234})
        << QByteArray("2026-03-14T09:00:04.321Z,,192.0.2.80,,,,,2026-03-14T09:00:04.321Z,7654321,"
                      "verdict,,asleep,61234,ended\n");
}

// Each kind of line with the columns it uses, the others empty; the
// destination's ping lines are checked through the core above.
void TestRecord::lineOfEachKind() {
    QFETCH(RecordLine, line);
    QFETCH(QByteArray, text);
    QCOMPARE(PingRecord::Line(line), text);
    QCOMPARE(text.count(','), QByteArray(Header).count(','));
}

// A field with a line break stays on its ping's line, so the report reads
// the line as the ping it is.
void TestRecord::lineBreaksStayInTheirLine() {
    CoreFixture f;
    const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(recordPath);
    f.SetDestination(QStringLiteral("gateway,\r\nexample"));
    f.StartStop();
    f.Tick(EchoOutcome::TimedOut());
    f.Tick(EchoOutcome::TimedOut());
    f.StartStop();
    const report::ReadResult read = ReadRecord(recordPath);
    QVERIFY2(read.IsRecord, read.Problem.c_str());
    QCOMPARE(read.Data.Damaged, std::uint64_t(0));
    QCOMPARE(read.Data.Pings.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(read.Data.Targets.front().Destination),
             QStringLiteral("gateway,  example"));
}

// A ping still waiting at Stop has no outcome: no record line, nothing
// counted for any observer, and its answer, when it comes after all, changes
// nothing.
void TestRecord::pingCutShortAtStopLeavesNoTrace() {
    AsyncScriptedEchoService* service = nullptr;
    CoreFixture f(DefaultStart, [&service] {
        auto fake = std::make_unique<AsyncScriptedEchoService>();
        service = fake.get();
        return std::make_unique<TICMP>(std::move(fake));
    });
    const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(recordPath);
    // Long enough that no ping ends by itself however busy the machine.
    f.ping->SetTimeout(600000);
    RecordingObserver observer;
    f.core->AddObserver(&observer);
    f.StartStop();
    f.clock.Advance(1000);
    f.core->Tick();
    QTRY_VERIFY(service->Waiting());
    service->Answer(EchoOutcome::Reply(3));
    QTRY_VERIFY(!f.core->PingOutstanding());
    f.clock.Advance(1000);
    f.core->Tick();
    QTRY_VERIFY(service->Waiting());
    f.StartStop();
    QVERIFY(!f.core->PingOutstanding());

    const QStringList events{"started", "counted #0", "stopped"};
    QCOMPARE(observer.Events, events);
    const QByteArray record = ReadAll(recordPath);
    QCOMPARE(record.count('\n'), 2);
    QVERIFY(record.startsWith(Header + "2026-03-14T"));

    service->Answer(EchoOutcome::TimedOut());
    QTest::qWait(50);
    QCOMPARE(observer.Events, events);
    QCOMPARE(ReadAll(recordPath), record);
    QCOMPARE(f.core->GetPingCount(), 1);
}

// A reply after its ping's time-out, before the next ping: one late line
// with that ping's tick and number and its round trip, and nothing else: no
// count, no log line, no observer. Only the last ping, only if it timed out,
// only once.
void TestRecord::lateReplyIsRecordedOnly() {
    const auto run = [](bool late, QByteArray& log, QByteArray& record, QStringList& events,
                        int& fails) {
        CoreFixture f;
        const QString recordPath = f.dir.filePath(QStringLiteral("pings.csv"));
        f.core->SetRecordPath(recordPath);
        RecordingObserver observer;
        f.core->AddObserver(&observer);
        f.StartStop();
        f.Tick(EchoOutcome::Reply(3));
        if (late)
            f.core->LateReply(900); // answered in time: no late reply
        f.Tick(EchoOutcome::TimedOut());
        f.clock.Advance(1500);
        if (late) {
            f.core->LateReply(4200000);
            f.core->LateReply(4300000); // once
        }
        f.Tick(EchoOutcome::Error(IP_DEST_HOST_UNREACHABLE, 0x0100000a));
        if (late)
            f.core->LateReply(5000000); // no time-out
        f.Tick(EchoOutcome::TimedOut());
        f.Tick(EchoOutcome::Reply(3));
        if (late)
            f.core->LateReply(5000000); // the next ping has been counted
        f.StartStop();
        if (late)
            f.core->LateReply(5000000); // the test has ended
        log = f.Log();
        record = ReadAll(recordPath);
        events = observer.Events;
        fails = f.core->GetFailCount();
    };
    QByteArray log, record, plainLog, plainRecord;
    QStringList events, plainEvents;
    int fails = 0, plainFails = 0;
    run(true, log, record, events, fails);
    run(false, plainLog, plainRecord, plainEvents, plainFails);
    QCOMPARE(log, plainLog);
    QCOMPARE(events, plainEvents);
    QCOMPARE(fails, plainFails);

    const QList<QByteArray> lines = record.split('\n');
    const QList<QByteArray> plainLines = plainRecord.split('\n');
    QCOMPARE(lines.size(), plainLines.size() + 1);
    // Right after the ping it answers, with that ping's tick and number.
    QCOMPARE(lines.mid(0, 3), plainLines.mid(0, 3));
    QCOMPARE(lines.mid(4), plainLines.mid(3));
    const QList<QByteArray> timedOut = lines[2].split(',');
    const QList<QByteArray> lateLine = lines[3].split(',');
    QCOMPARE(lateLine.size(), timedOut.size());
    QCOMPARE(lateLine[0], timedOut[0]);                                  // time: its tick
    QCOMPARE(lateLine[1], QByteArray("1"));                              // sequence
    QCOMPARE(lateLine[3], timedOut[3]);                                  // address
    QCOMPARE(lateLine[4], QByteArray("0"));                              // status
    QCOMPARE(lateLine[6], QByteArray("4200000"));                        // rtt_us
    QCOMPARE(lateLine[8].toLongLong() - timedOut[8].toLongLong(), 1500); // when it came
    QCOMPARE(lateLine[9], QByteArray("late"));
    QCOMPARE(lateLine[10], QByteArray("destination"));
}

QTEST_MAIN(TestRecord)
#include "tst_record.moc"
