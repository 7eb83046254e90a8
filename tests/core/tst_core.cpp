// The monitoring core without a window: the scenario table run on the core
// alone and on the headless monitor, the same logs from the window, the core
// and the headless monitor, the per-ping record, and the headless monitor's
// command line.

#include "core_fixtures.h"

#include "support/files.h"
#include "window/form_fixture.h"
#include "window/scenario_table.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// The order here is fixed and has to match the order of the texts in the scenario table's fields
// column, because CheckScenario compares the two lists position by position. Taking a function
// keeps this helper free of the fixture's type.
QStringList Fields(const std::function<QString(ResultField)>& field) {
    return {field(ResultField::PacketLoss),      field(ResultField::Disconnects),
            field(ResultField::AverageResponse), field(ResultField::TotalDownTime),
            field(ResultField::LongestDownTime), field(ResultField::LastFailure),
            field(ResultField::LastReconnect)};
}

// One row of the scenario table on a fixture (core or headless).
template <typename Fixture> void CheckScenario() {
    // QFETCH looks columns up by name while the test runs and aborts if a name or type differs, so
    // these declarations and the columns added by AddScenarioRows have to change together.
    QFETCH(QDateTime, start);
    QFETCH(QString, destination);
    QFETCH(QString, steps);
    QFETCH(QString, events);
    QFETCH(QString, secondLine);
    QFETCH(QStringList, fields);
    QFETCH(QList<int>, counters);

    Fixture f(start);
    f.SetDestination(destination);
    f.StartStop();
    // A failed check returns from this template only. That is enough, because the slots that call
    // it do nothing afterwards.
    QVERIFY(f.Core().LogOpen());
    // The steps have to run before any expectation is built: Expand needs the times that Run
    // returns to complete the table's event and field texts.
    const QVector<TDateTime> times = Run(f, steps);

    const QString crlf = QStringLiteral("\r\n");
    // Both sides are split into lines so that a failure names the index of the first line that
    // differs instead of printing two whole logs.
    QCOMPARE(QString::fromLocal8Bit(Events(f.Log())).split(crlf),
             Expand(events, times).split(crlf));
    // value(1) gives an empty text when there are fewer than two display lines, so a short display
    // fails the comparison instead of reading past the end.
    QCOMPARE(f.DisplayLines().value(1), secondLine);
    QStringList expected;
    for (const QString& field : fields)
        expected << Expand(field, times);
    QCOMPARE(Fields([&f](ResultField field) { return f.Field(field); }), expected);
    // The counters are, in order, pings, failures, disconnects and whether the core is connected
    // at the end (0 for no, anything else for yes). They are read by index, so a row needs all
    // four.
    QCOMPARE(f.Core().GetPingCount(), counters[0]);
    QCOMPARE(f.Core().GetFailCount(), counters[1]);
    QCOMPARE(f.Core().GetDisconnectCount(), counters[2]);
    QCOMPARE(f.Core().IsConnected(), counters[3] != 0);
    QCOMPARE(f.Messages(), QStringList());

    // This second call stops the test, which puts the totals into the log. With counters of 4
    // pings and 1 failure the line looked for has 4 attempts and 3 responses. The loss percentage
    // is taken from the core, so this checks that the log agrees with the core, not that the
    // percentage itself is right.
    f.StartStop();
    const QString row9 = QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.")
                             .arg(counters[0])
                             .arg(counters[0] - counters[1])
                             .arg(f.Core().GetPacketLossPct());
    QVERIFY2(f.Log().contains(row9.toLocal8Bit()), f.Log().constData());
}

// Reads a record file's lines.
QStringList RecordLines(const QString& path) {
    // A file that cannot be opened gives an empty list, which a comparison with expected lines
    // then shows as a failure.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Text ending in a line break leaves an empty last piece, which is dropped: "a\nb\n" splits
    // into a, b and an empty text and comes back as two lines. "a\nb" gives the same two, so this
    // helper cannot tell whether the last line was ended.
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Qt Test runs the slot with the suffix _data first and then the slot of the same name once for
// each row it added. The class has no data members, so tests share nothing through it and each
// sets up what it needs.
class TestCore : public QObject {
    Q_OBJECT
private slots:
    // Three tests take their rows from the same AddScenarioRows, so a scenario added there is run
    // on the core, on the headless monitor and in the log comparison without a change here.
    void coreScenarios_data() { AddScenarioRows(); }
    void coreScenarios() { CheckScenario<CoreFixture>(); }
    void headlessScenarios_data() { AddScenarioRows(); }
    void headlessScenarios() { CheckScenario<HeadlessFixture>(); }
    void sameLogEverywhere_data() { AddScenarioRows(); }
    void sameLogEverywhere();
    void recordLines();
    void coreTakesTheComponentsEvents();
    void recordQuotesFields_data();
    void recordQuotesFields();
    void recordThatCannotBeOpened();
    void recordWriteFailureSaidOnce();
    void headlessCommandLine_data();
    void headlessCommandLine();
    void headlessSeveralDestinations();
    void headlessAddressFamily_data();
    void headlessAddressFamily();
};

// The window, the core and the headless monitor given the same outcomes at
// the same moments write the same log, byte for byte, and show the same
// display lines.
void TestCore::sameLogEverywhere() {
    // Only the inputs are fetched; the table's expected texts are not needed, because the window's
    // log and display serve as the reference.
    QFETCH(QDateTime, start);
    QFETCH(QString, destination);
    QFETCH(QString, steps);
    FormFixture window(start);
    window.form->IPDestination->setText(destination);
    CoreFixture core(start);
    core.SetDestination(destination);
    HeadlessFixture headless(start);
    headless.SetDestination(destination);
    window.StartStop();
    core.StartStop();
    headless.StartStop();
    // Each fixture has a clock of its own that began at the same start, so running the steps one
    // fixture after another still gives all three the same moments.
    Run(window, steps);
    Run(core, steps);
    Run(headless, steps);
    // All three clocks have to move by the same amount before Stop, or the times written at the
    // end would differ. The 700 ms put Stop between two whole seconds of the test.
    window.clock.Advance(700);
    core.clock.Advance(700);
    headless.clock.Advance(700);
    window.StartStop();
    core.StartStop();
    headless.StartStop();
    // Three empty logs would compare equal, so the reference has to hold something first.
    QVERIFY(!window.Log().isEmpty());
    QCOMPARE(core.Log(), window.Log());
    QCOMPARE(headless.Log(), window.Log());
    QCOMPARE(core.DisplayLines(), window.form->DisplayLines());
    QCOMPARE(headless.DisplayLines(), window.form->DisplayLines());
}

// One line per counted ping: its tick's UTC time, the number shown, the
// destination as typed, the address, the status and its text, the round trip
// in microseconds, its outcome's UTC time and the clock that does not jump
// then; the header once, however many tests append to the file.
void TestCore::recordLines() {
    // The moment is chosen in UTC and handed over as local time. The record writes UTC, so the
    // expected lines hold in whatever time zone the test runs.
    CoreFixture f(QDateTime(QDate(2026, 12, 13), QTime(21, 53, 22, 104), Qt::UTC).toLocalTime());
    const QString record = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(record);
    // The address is in network byte order: on a little-endian machine the bytes in memory are 7F
    // 00 00 01, which the record shows as 127.0.0.1.
    f.echo->names["gateway.example"] = 0x0100007F;
    f.SetDestination(QStringLiteral("gateway.example"));
    f.StartStop();
    // The second argument is how far the clock moves before the tick. With 0 the first ping falls
    // on the start itself, 21:53:22.104; the ticks without it come one second apart, at :23.104
    // and :24.104.
    f.Tick(EchoOutcome::Reply(5), 0);
    f.Tick(EchoOutcome::TimedOut());
    f.Tick(EchoOutcome::Error(IP_DEST_HOST_UNREACHABLE, 0x0900007F));
    f.StartStop();
    // A second test on the same core: the number shown starts again at 0 while the steady clock
    // runs on to 1003000. The name has no entry in echo->names, so the address is empty and the
    // status is 11018, although the scripted outcome is a time-out.
    f.SetDestination(QStringLiteral("nohost.invalid"));
    f.StartStop();
    f.Tick(EchoOutcome::TimedOut());
    f.StartStop();
    QCOMPARE(RecordLines(record),
             (QStringList{
                 "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,"
                 "elapsed_ms,kind,role,verdict,duration_ms,detail",
                 "2026-12-13T21:53:22.104Z,0,gateway.example,127.0.0.1,0,Success,5250,"
                 "2026-12-13T21:53:22.104Z,1000000,ping,destination,,,",
                 "2026-12-13T21:53:23.104Z,1,gateway.example,127.0.0.1,11010,Request timed out,,"
                 "2026-12-13T21:53:23.104Z,1001000,ping,destination,,,",
                 "2026-12-13T21:53:24.104Z,2,gateway.example,127.0.0.1,11003,Destination host "
                 "unreachable,,2026-12-13T21:53:24.104Z,1002000,ping,destination,,,",
                 "2026-12-13T21:53:25.104Z,0,nohost.invalid,,11018,Bad Destination,,"
                 "2026-12-13T21:53:25.104Z,1003000,ping,destination,,,",
             }));
    QCOMPARE(f.view.Problems, QStringList());
}

// Nobody wires the component to the core: the core takes its reply and end
// events itself, shows what an observer throws instead of letting it into
// the event loop, and lets go of the events when it goes.
void TestCore::coreTakesTheComponentsEvents() {
    struct Throwing : MonitorObserver {
        void PingCounted(const PingOutcome&) override { throw std::runtime_error("disk gone"); }
    } throwing;
    CoreFixture f;
    // The core is given a pointer to the observer, so the observer is declared before the fixture:
    // locals are destroyed in reverse order and the core goes first.
    f.core->AddObserver(&throwing);
    f.StartStop();
    f.Tick(EchoOutcome::Reply(7));
    f.Tick(EchoOutcome::TimedOut());
    // Both pings are counted and none is left outstanding although the observer threw each time,
    // so an exception does not interrupt the core's own bookkeeping.
    QCOMPARE(f.core->GetPingCount(), 2);
    QCOMPARE(f.core->GetFailCount(), 1);
    QVERIFY(!f.core->PingOutstanding());
    // One message for each ping that threw, with a full stop added to the exception's text.
    QCOMPARE(f.view.Messages, (QStringList{"disk gone.", "disk gone."}));
    f.StartStop();
    // Only the core is destroyed here; the ping component lives on, so its two handlers can be
    // checked. If they were still set, a later event would call into a destroyed core.
    f.core.reset();
    QVERIFY(!f.ping->OnEchoReply);
    QVERIFY(!f.ping->OnPingDone);
}

void TestCore::recordQuotesFields_data() {
    QTest::addColumn<QString>("destination");
    // The text expected in the record, including any quotes put around it.
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "host.example"
                           << "host.example";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    // Quotes inside a field are doubled and the whole field is enclosed: say "hi" becomes "say
    // ""hi""".
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("not ASCII") << "prüfung.example"
                               << "prüfung.example";
    // A line is a ping: line breaks are written as blanks.
    QTest::newRow("line break") << "a\nb"
                                << "a b";
    // Carriage return and line feed each turn into one blank, so two blanks follow the comma. The
    // comma still makes the field need quotes.
    QTest::newRow("line break and comma") << "a,\r\nb"
                                          << "\"a,  b\"";
}

void TestCore::recordQuotesFields() {
    QFETCH(QString, destination);
    QFETCH(QString, field);
    // The address and the round trip are left unset, so their columns have to come out empty:
    // these are the doubled commas after the destination and after the status text.
    PingOutcome o;
    o.tickUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    o.sequence = 7;
    o.destination = destination;
    o.status = 11010;
    o.statusText = QStringLiteral("Request timed out");
    o.outcomeUtc = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 8, 6), Qt::UTC);
    o.elapsedMs = 123456;
    QCOMPARE(QString::fromUtf8(PingRecord::Line(o)),
             QStringLiteral("2026-01-02T03:04:05.006Z,7,") + field +
                 QStringLiteral(",,11010,Request timed out,,2026-01-02T03:04:08.006Z,123456,"
                                "ping,destination,,,\n"));
}

// A record that cannot be had stops the Start before the log is touched.
void TestCore::recordThatCannotBeOpened() {
    CoreFixture f;
    // The log gets some content beforehand, so that a Start which truncated or extended it would
    // show in the last comparison.
    QFile old(f.logPath);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier test\r\n");
    old.close();
    // A directory cannot be opened for writing, whatever rights the user running the test has, so
    // this path fails reliably.
    f.core->SetRecordPath(f.dir.path());
    f.StartStop();
    QVERIFY(!f.core->LogOpen());
    QCOMPARE(f.view.Messages.size(), 1);
    // Only the beginning is compared, because the reason after the colon is not fixed by this
    // test.
    QVERIFY2(f.view.Messages[0].startsWith(QStringLiteral("Unable to open the record file ") +
                                           f.dir.path() + QStringLiteral(": ")),
             qPrintable(f.view.Messages[0]));
    QCOMPARE(f.Log(), QByteArray("an earlier test\r\n"));
}

// A record that cannot be written any further: said once, and the test and
// its log go on.
void TestCore::recordWriteFailureSaidOnce() {
    CoreFixture f;
    const QString record = f.dir.filePath(QStringLiteral("pings.csv"));
    f.core->SetRecordPath(record);
    f.StartStop();
    f.Tick(EchoOutcome::Reply(1));
    // Files of this process may grow no further than the record is now (the
    // log, larger already, cannot grow either); the kernel's signal for it is
    // ignored, so writes fail with EFBIG.
    const qint64 size = QFileInfo(record).size();
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &before) == 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, which the restore below depends on.
    small.rlim_cur = static_cast<rlim_t>(size);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
    for (int i = 0; i < 5; ++i)
        f.Tick(EchoOutcome::Reply(1));
    // The limit goes back before any further check, since a failing check returns at once and
    // would leave the limit in force for the tests that follow. The totals written at Stop also
    // need the log to be able to grow again.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    f.Tick(EchoOutcome::Reply(1));
    // Five pings met the limit, yet one problem is reported, and the ping after the limit was
    // lifted adds none.
    QCOMPARE(f.view.Problems.size(), 1);
    QVERIFY2(f.view.Problems[0].startsWith(QStringLiteral("Cannot write to the record file ") +
                                           record + QStringLiteral(": ")),
             qPrintable(f.view.Problems[0]));
    // One ping before the limit, five under it and one after it make 7.
    QCOMPARE(f.core->GetPingCount(), 7);
    f.StartStop();
    QVERIFY(f.Log().contains("Total Ping attempts: 7 Responses: 7 Packet loss: 0%."));
}

void TestCore::headlessCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");   // CommandLine
    QTest::addColumn<QString>("said"); // out or error, or the options read
    const int run = int(CommandLine::Run);
    const int done = int(CommandLine::Done);
    const int refused = int(CommandLine::Refused);
    // For a run, the expected text joins nine options with bars: destination, delay as text,
    // time-out as text, both in milliseconds, log path, append as 0 or 1, record path and metrics
    // address. {home} stands for the default log file, which the test fills in.
    QTest::newRow("defaults") << QStringList{"10.0.0.1"} << run
                              << "10.0.0.1|5|3|5000|3000|{home}|0||";
    // The delay is accepted in hexadecimal: $A is 10 seconds, hence 10000 ms, and a time-out of .5
    // gives 500 ms. The texts are kept as typed beside the converted numbers.
    QTest::newRow("all options")
        << QStringList{"--delay",  "$A",        "--timeout",      ".5",
                       "--log",    "/x/l.TXT",  "--append",       "--record",
                       "/x/r.csv", "--metrics", "127.0.0.1:9100", "host.example"}
        << run << "host.example|$A|.5|10000|500|/x/l.TXT|1|/x/r.csv|127.0.0.1:9100";
    // 0x0A is the other hexadecimal form, again 10 seconds, and 1e2 is 100 seconds, hence 100000
    // ms.
    QTest::newRow("short options and =") << QStringList{"-d", "0x0A", "--timeout=1e2", "-a", "h"}
                                         << run << "h|0x0A|1e2|10000|100000|{home}|1||";
    // A zero is replaced in the text as well: the options hold 5, not the 0 that was typed.
    QTest::newRow("delay 0 is the default")
        << QStringList{"-d", "0", "h"} << run << "h|5|3|5000|3000|{home}|0||";
    QTest::newRow("time-out 0 is the default")
        << QStringList{"-t", "0", "h"} << run << "h|5|3|5000|3000|{home}|0||";
    QTest::newRow("delay not a number") << QStringList{"--delay", "abc", "h"} << refused
                                        << "tarvelo-monitor: 'abc' is not a valid integer value.";
    // 999 is the largest value allowed, so 1000 is the first one refused.
    QTest::newRow("delay out of range")
        << QStringList{"--delay", "1000", "h"} << refused
        << "tarvelo-monitor: '1000' is out of range for Ping Delay: enter whole seconds from 0 "
           "to 999.";
    QTest::newRow("negative delay")
        << QStringList{"--delay=-1", "h"} << refused
        << "tarvelo-monitor: '-1' is out of range for Ping Delay: enter whole seconds from 0 to "
           "999.";
    // A comma is not accepted as the decimal sign.
    QTest::newRow("time-out not a number")
        << QStringList{"-t", "1,5", "h"} << refused
        << "tarvelo-monitor: '1,5' is not a valid floating point value.";
    QTest::newRow("time-out too long")
        << QStringList{"-t", "1000", "h"} << refused
        << "tarvelo-monitor: '1000' is out of range for Ping Timeout: enter seconds from 0.001 "
           "to 999.";
    QTest::newRow("no destination")
        << QStringList{} << refused
        << "tarvelo-monitor: no DESTINATION given (try 'tarvelo-monitor --help')";
    QTest::newRow("two destinations without a log folder")
        << QStringList{"a", "b"} << refused
        << "tarvelo-monitor: several destinations need --log-dir DIR for one log each";
    QTest::newRow("--log with two destinations")
        << QStringList{"-l", "x.txt", "a", "b"} << refused
        << "tarvelo-monitor: --log names one file: with several destinations give --log-dir DIR "
           "for one log each";
    QTest::newRow("--log and --log-dir")
        << QStringList{"-l", "x.txt", "-L", "d", "a"} << refused
        << "tarvelo-monitor: --log and --log-dir cannot be given together";
    // Destinations are compared without regard to case, and the message names the second spelling.
    QTest::newRow("destination twice") << QStringList{"-L", "d", "router", "Router"} << refused
                                       << "tarvelo-monitor: the DESTINATION Router is given twice";
    QTest::newRow("empty log folder")
        << QStringList{"-L", "", "a"} << refused << "tarvelo-monitor: --log-dir needs a DIR";
    QTest::newRow("--config with a destination")
        << QStringList{"-c", "m.yml", "a"} << refused
        << "tarvelo-monitor: give the destinations in the --config file or on the command "
           "line, not both";
    // No destination is needed here. The message uses the long name of the option even though the
    // short -d was typed.
    QTest::newRow("--config with --delay")
        << QStringList{"--config", "m.yml", "-d", "1"} << refused
        << "tarvelo-monitor: --delay cannot be given with --config: set it in the file";
    QTest::newRow("--config with --record")
        << QStringList{"--config", "m.yml", "-r", "p.csv"} << refused
        << "tarvelo-monitor: --record cannot be given with --config: set it in the file";
    QTest::newRow("--config empty")
        << QStringList{"--config="} << refused << "tarvelo-monitor: --config needs a FILE";
    QTest::newRow("unknown option")
        << QStringList{"--bogus", "h"} << refused
        << "tarvelo-monitor: Unknown option 'bogus'. (try 'tarvelo-monitor --help')";
    QTest::newRow("option twice") << QStringList{"-d", "1", "-d", "2", "h"} << refused
                                  << "tarvelo-monitor: --delay given more than once";
    QTest::newRow("line break in the destination")
        << QStringList{"a\nb"} << refused
        << "tarvelo-monitor: the DESTINATION must be a host name or an address";
    QTest::newRow("version") << QStringList{"--version"} << done
                             << "tarvelo-monitor (Tarvelo) 1.0.0.1\n";
}

void TestCore::headlessCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(QString, said);
    HeadlessOptions options;
    QString out;
    QString error;
    QCOMPARE(int(ParseHeadlessCommandLine(arguments, options, out, error)), result);
    // The result decides which output counts: the error text when refused, the normal output when
    // done, and the parsed options for a run.
    if (result == int(CommandLine::Refused)) {
        QCOMPARE(error, said);
    } else if (result == int(CommandLine::Done)) {
        QCOMPARE(out, said);
    } else {
        QCOMPARE(
            QStringList({options.destination, options.delayText, options.timeoutText,
                         QString::number(options.intervalMs), QString::number(options.timeoutMs),
                         options.logPath, QString::number(options.append), options.recordPath,
                         options.metricsAddress})
                .join(QLatin1Char('|')),
            QString(said).replace(QStringLiteral("{home}"), DefaultLogFileName()));
    }
}

void TestCore::headlessSeveralDestinations() {
    HeadlessOptions options;
    QString out;
    QString error;
    QCOMPARE(ParseHeadlessCommandLine(
                 {"-q", "-L", "/var/log/t", "-d", "1", "192.0.2.1", "router.lan", "2001:db8::1"},
                 options, out, error),
             CommandLine::Run);
    QCOMPARE(options.destinations, QStringList({"192.0.2.1", "router.lan", "2001:db8::1"}));
    // With several destinations, the single destination field holds the first of the list.
    QCOMPARE(options.destination, QStringLiteral("192.0.2.1"));
    QCOMPARE(options.logDir, QStringLiteral("/var/log/t"));
    QCOMPARE(options.intervalMs, 1000u);
    QVERIFY(options.quiet);
    QVERIFY(options.configPath.isEmpty());

    // A fresh object, so that nothing left from the first parse can satisfy the checks below.
    HeadlessOptions fromFile;
    // --append and the address family may accompany --config, unlike --delay and --record, which
    // are refused with it.
    QCOMPARE(ParseHeadlessCommandLine({"--config", "/etc/tarvelo/monitor.yml", "-a", "-6"},
                                      fromFile, out, error),
             CommandLine::Run);
    QCOMPARE(fromFile.configPath, QStringLiteral("/etc/tarvelo/monitor.yml"));
    QVERIFY(fromFile.destinations.isEmpty());
    QVERIFY(fromFile.append);
    QCOMPARE(fromFile.family, AddressFamily::IPv6);
}

void TestCore::headlessAddressFamily_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("family"); // -1: refused
    // An IPv6 address on its own leaves the family at Any; only the options set it.
    QTest::newRow("neither") << QStringList{"::1"} << int(AddressFamily::Any);
    QTest::newRow("-4") << QStringList{"-4", "h"} << int(AddressFamily::IPv4);
    QTest::newRow("--ipv4") << QStringList{"--ipv4", "h"} << int(AddressFamily::IPv4);
    QTest::newRow("-6") << QStringList{"-6", "h"} << int(AddressFamily::IPv6);
    QTest::newRow("--ipv6") << QStringList{"--ipv6", "fe80::1%lo"} << int(AddressFamily::IPv6);
    // -46 is a single argument holding both short options.
    QTest::newRow("both") << QStringList{"-46", "h"} << -1;
}

// -4 and -6 choose the destination's family, as ping's options do; the two
// together are refused.
void TestCore::headlessAddressFamily() {
    QFETCH(QStringList, arguments);
    QFETCH(int, family);
    HeadlessOptions options;
    QString out;
    QString error;
    const CommandLine result = ParseHeadlessCommandLine(arguments, options, out, error);
    // A refused command line has no options worth comparing, so the row ends after its message is
    // checked.
    if (family < 0) {
        QCOMPARE(int(result), int(CommandLine::Refused));
        QCOMPARE(error,
                 QStringLiteral("tarvelo-monitor: --ipv4 and --ipv6 cannot be given together"));
        return;
    }
    QCOMPARE(int(result), int(CommandLine::Run));
    QCOMPARE(int(options.family), family);
    QCOMPARE(options.destination, arguments.last());
}

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_MAIN(TestCore)
#include "tst_core.moc"
