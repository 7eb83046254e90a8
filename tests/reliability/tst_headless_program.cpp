// The real tarvelo-monitor in a private network namespace: a host that
// answers, falls silent long enough for an outage, and answers again; the log
// and the per-ping record checked whole against each other; round-trip times
// in microseconds against a scripted responder's hold; the exit statuses.

#include "isolation.h"
#include "log_summary.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <unistd.h>

using namespace tarvelo::test;

namespace {

// The record's lines after the header, split into fields (no field here
// needs quoting).
QList<QStringList> Records(const QString& path) {
    QList<QStringList> records;
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].isEmpty())
            records << QString::fromUtf8(lines[i]).split(QLatin1Char(','));
    return records;
}

bool MountNamespace = false;

struct Monitor {
    explicit Monitor(const QStringList& arguments) {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(MONITOR_EXECUTABLE), arguments);
    }
    ChildProcess process;
};

} // namespace

class TestHeadlessProgram : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { TARVELO_ECHO_OFF(false); }
    void outageThenSignal_data();
    void outageThenSignal();
    void roundTripInMicroseconds();
    void lateReplyInTheRecord();
    void signalAsTheLogBegins();
    void exitStatus_data();
    void exitStatus();
    void ipv6Destination_data();
    void ipv6Destination();
};

void TestHeadlessProgram::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestHeadlessProgram::outageThenSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// Replies, then silence until the outage is declared and one more ping has
// failed, then replies again; the signal ends the test with its summary.
void TestHeadlessProgram::outageThenSignal() {
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("monitor.TXT"));
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    Monitor m({QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--timeout"),
               QStringLiteral(".3"), QStringLiteral("--log"), log, QStringLiteral("--record"),
               record, QStringLiteral("127.0.0.1")});
    QVERIFY(m.process.waitForStarted());
    // The record says how far the test has come: wait for two replies, then
    // for four failures (the third declares the outage), then for two
    // replies more.
    auto outcomes = [&record](const char* status) {
        int n = 0;
        for (const QStringList& r : Records(record))
            n += r.value(4) == QLatin1String(status);
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(outcomes("0") >= 2, 20000);
    TARVELO_ECHO_OFF(true);
    QTRY_VERIFY_WITH_TIMEOUT(outcomes("11010") >= 4, 20000);
    QVERIFY(ReadAll(log).contains("Last ping failure: "));
    TARVELO_ECHO_OFF(false);
    const int repliedBefore = outcomes("0");
    QTRY_VERIFY_WITH_TIMEOUT(outcomes("0") >= repliedBefore + 2, 20000);
    QVERIFY(ReadAll(log).contains("Reconnect time: "));

    m.process.Signal(signal);
    QVERIFY(m.process.waitForFinished(20000));
    QCOMPARE(m.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m.process.exitCode(), 0);

    // The record: every ping numbered in order, a run of failures (at least
    // four) between replies.
    const QList<QStringList> records = Records(record);
    QString pattern;
    int replies = 0;
    for (int i = 0; i < records.size(); ++i) {
        const QStringList& r = records[i];
        QCOMPARE(r.size(), 14);
        QCOMPARE(r.mid(9), (QStringList{"ping", "destination", "", "", ""}));
        QVERIFY(r[0].endsWith(QLatin1Char('Z')));
        QVERIFY(r[7].endsWith(QLatin1Char('Z')));
        QVERIFY(r[8].toLongLong() > 0);
        QCOMPARE(r[1], QString::number(i));
        QCOMPARE(r.mid(2, 2), (QStringList{"127.0.0.1", "127.0.0.1"}));
        const bool reply = r[4] == QStringLiteral("0");
        replies += reply;
        pattern += reply ? QLatin1Char('R') : QLatin1Char('T');
        if (reply) {
            QCOMPARE(r[5], QStringLiteral("Success"));
            QVERIFY(r[6].toLongLong() >= 0 && !r[6].isEmpty());
        } else {
            QCOMPARE(r.mid(4, 3), (QStringList{"11010", "Request timed out", ""}));
        }
    }
    QVERIFY2(QRegularExpression(QStringLiteral("^R{2,}T{4,}R+$")).match(pattern).hasMatch(),
             qPrintable(pattern));

    // The log: start line, the loss lines, one outage and its reconnect, the
    // summary with the record's counts.
    const QString text = QString::fromLocal8Bit(ReadAll(log));
    const LogSummary summary = ReadSummary(text.toLocal8Bit());
    QVERIFY2(summary.found, qPrintable(text));
    QVERIFY(!summary.endingTime.isEmpty());
    QCOMPARE(summary.destination, QStringLiteral("127.0.0.1"));
    QCOMPARE(summary.delay, QStringLiteral("1"));
    QCOMPARE(summary.timeout, QStringLiteral(".3"));
    QCOMPARE(summary.attempts, int(records.size()));
    QCOMPARE(summary.responses, replies);
    QCOMPARE(summary.unreachable, 1);
    const QRegularExpression downTime(QStringLiteral("^0 H 0 Min \\d+ Sec $"));
    QVERIFY2(downTime.match(summary.totalDown).hasMatch(), qPrintable(summary.totalDown));
    QVERIFY2(downTime.match(summary.longestDown).hasMatch(), qPrintable(summary.longestDown));
    QVERIFY(text.startsWith(QStringLiteral("**************  Test Start time: ")));
    QCOMPARE(text.count(QStringLiteral("Number of disconnects: ")), 1);
    QCOMPARE(text.count(QStringLiteral("Reconnect time: ")), 1);

    // The display lines on standard output: three per ping.
    const QStringList shown =
        QString::fromLocal8Bit(m.process.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(shown.size(), 3 * int(records.size()) + 1);
    QCOMPARE(shown.first(), QStringLiteral("#0 Ping 127.0.0.1"));
}

// A responder that holds each reply 30 ms: the record's round-trip time, in
// microseconds from the kernel's time stamps, covers the hold the responder
// applied, and no more than the time from the ping's tick to its outcome.
// Both bounds hold however late the machine lets either process run.
void TestHeadlessProgram::roundTripInMicroseconds() {
    TARVELO_ECHO_OFF(true);
    QProcess responder;
    responder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    responder.start(QStringLiteral(RESPONDER_EXECUTABLE),
                    {QStringLiteral("--then"), QStringLiteral("reply/hold=30")});
    QVERIFY(responder.waitForStarted());
    QVERIFY(responder.waitForReadyRead(10000));
    QCOMPARE(responder.readLine().trimmed(), QByteArray("ready"));

    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    {
        Monitor m({QStringLiteral("-d"), QStringLiteral("1"), QStringLiteral("-l"),
                   dir.filePath(QStringLiteral("l.TXT")), QStringLiteral("-r"), record,
                   QStringLiteral("127.0.0.1")});
        QTRY_VERIFY_WITH_TIMEOUT(Records(record).size() >= 3, 20000);
        m.process.Signal(SIGTERM);
        QVERIFY(m.process.waitForFinished(20000));
    }
    responder.terminate();
    QVERIFY(responder.waitForFinished(10000));
    QList<qint64> holds;
    for (const QByteArray& line : responder.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 5 && words[0] == "sent" && words[3] == "hold_us")
            holds << words[4].toLongLong();
    }
    const QList<QStringList> records = Records(record);
    QVERIFY(records.size() >= 3 && holds.size() >= records.size());
    for (int i = 0; i < records.size(); ++i) {
        QCOMPARE(records[i][4], QStringLiteral("0"));
        const qint64 rtt = records[i][6].toLongLong();
        // The request left after the tick and the reply was counted after it
        // came; both times are whole milliseconds, cut short.
        const QDateTime tick = QDateTime::fromString(records[i][0], Qt::ISODateWithMs);
        const QDateTime outcome = QDateTime::fromString(records[i][7], Qt::ISODateWithMs);
        QVERIFY(tick.isValid() && outcome.isValid());
        const qint64 spanUs = (tick.msecsTo(outcome) + 1) * 1000;
        QVERIFY2(rtt >= 30000 && rtt >= holds[i] && rtt <= spanUs,
                 qPrintable(QStringLiteral("rtt %1 us, hold %2 us, tick to outcome under %3 us")
                                .arg(rtt)
                                .arg(holds[i])
                                .arg(spanUs)));
    }
}

// A reply held past its ping's time-out, but sent before the next ping: the
// ping is a time-out as before (in the log's counts too), and the reply is
// kept in the record as one late line with its round trip. The hold lies a
// second past the time-out and two before the next tick.
void TestHeadlessProgram::lateReplyInTheRecord() {
    TARVELO_ECHO_OFF(true);
    QProcess responder;
    responder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    responder.start(QStringLiteral(RESPONDER_EXECUTABLE),
                    {QStringLiteral("--then"), QStringLiteral("reply"), QStringLiteral("reply"),
                     QStringLiteral("reply/hold=2000")});
    QVERIFY(responder.waitForStarted());
    QVERIFY(responder.waitForReadyRead(10000));
    QCOMPARE(responder.readLine().trimmed(), QByteArray("ready"));

    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    const QString log = dir.filePath(QStringLiteral("l.TXT"));
    auto counted = [&record] {
        int n = 0;
        for (const QStringList& r : Records(record))
            n += r.value(9) == QStringLiteral("ping");
        return n;
    };
    {
        Monitor m({QStringLiteral("-d"), QStringLiteral("4"), QStringLiteral("-t"),
                   QStringLiteral("1"), QStringLiteral("-l"), log, QStringLiteral("-r"), record,
                   QStringLiteral("127.0.0.1")});
        QTRY_VERIFY_WITH_TIMEOUT(counted() >= 3, 30000);
        m.process.Signal(SIGTERM);
        QVERIFY(m.process.waitForFinished(20000));
    }
    responder.terminate();
    QVERIFY(responder.waitForFinished(10000));

    const QList<QStringList> records = Records(record);
    QList<QStringList> pings, late;
    for (const QStringList& r : records)
        (r.value(9) == QStringLiteral("late") ? late : pings) << r;
    QVERIFY(pings.size() >= 3);
    QCOMPARE(pings[1][4], QStringLiteral("11010"));
    QCOMPARE(late.size(), 1);
    QCOMPARE(late[0][1], QStringLiteral("1"));   // the timed-out ping's number
    QCOMPARE(late[0][0], pings[1][0]);           // and its tick
    QVERIFY(late[0][6].toLongLong() >= 2000000); // the hold, in microseconds
    QCOMPARE(late[0][4], QStringLiteral("0"));
    // In file order the late line follows its ping and comes before the next.
    QCOMPARE(records.indexOf(late[0]), records.indexOf(pings[1]) + 1);
    // The log counts the time-out, never the late reply.
    const LogSummary summary = ReadSummary(ReadAll(log));
    QVERIFY(summary.found);
    QCOMPARE(summary.attempts, pings.size());
    QCOMPARE(summary.responses, pings.size() - 1);
}

// A service manager may stop the monitor the moment it has started: a
// signal that comes as soon as the log has its first line still ends the test
// with its summary and exit 0. The log is read without pause so that the
// signal falls as close to the start as the test can bring it; a few runs
// make it likely that one falls between the log's first line and whatever
// the program does next.
void TestHeadlessProgram::signalAsTheLogBegins() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("monitor.TXT"));
    for (int run = 0; run < 10; ++run) {
        QFile::remove(log);
        Monitor m({QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--log"), log,
                   QStringLiteral("127.0.0.1")});
        QVERIFY(m.process.waitForStarted());
        QDeadlineTimer giveUp(20000);
        while (!ReadAll(log).contains("Test Start time: ") && !giveUp.hasExpired()) {
        }
        m.process.Signal(SIGTERM);
        QVERIFY(m.process.waitForFinished(20000));
        QCOMPARE(m.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m.process.exitCode(), 0);
        QVERIFY2(ReadAll(log).contains("**** Test Summary ****"), qPrintable(ReadAll(log)));
    }
}

void TestHeadlessProgram::exitStatus_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withoutPermission");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::newRow("bad delay") << QStringList{"--delay", "abc", "127.0.0.1"} << false << 2
                               << "tarvelo-monitor: 'abc' is not a valid integer value.";
    QTest::newRow("no destination")
        << QStringList{} << false << 2 << "tarvelo-monitor: no DESTINATION given";
    QTest::newRow("log in a missing folder")
        << QStringList{"--log", "/nonexistent/folder/l.TXT", "127.0.0.1"} << false << 1
        << "tarvelo-monitor: Unable to create file /nonexistent/folder/l.TXT.";
    QTest::newRow("no permission to ping")
        << QStringList{"127.0.0.1"} << true << 1
        << "tarvelo-monitor: Unable to get ping handle. To allow it,";
}

void TestHeadlessProgram::exitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, withoutPermission);
    QFETCH(int, status);
    QFETCH(QString, error);
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    p.setProcessEnvironment(env);
    if (withoutPermission) {
        // Neither datagram ICMP sockets (no group admitted in this namespace)
        // nor raw ones (no capability left in the child).
        p.setChildProcessModifier([] {
            // Out of the bounding set, root of the namespace gets it back at
            // exec no more.
            if (prctl(PR_CAPBSET_DROP, CAP_NET_RAW, 0, 0, 0) != 0)
                _exit(126);
        });
    }
    p.start(QStringLiteral(MONITOR_EXECUTABLE), arguments);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), status);
    const QList<QByteArray> lines = p.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(error.toLocal8Bit()), lines[0].constData());
    // Nothing was written: not even the default log.
    QVERIFY(QDir(home.path()).isEmpty());
}

void TestHeadlessProgram::ipv6Destination_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("address");
    QTest::newRow("address") << QStringList{"::1"} << "::1"
                             << "::1";
    QTest::newRow("address, -6") << QStringList{"-6", "::1"} << "::1"
                                 << "::1";
    // A name with an IPv6 address only, from a hosts file of this test's own
    // (not ::1, which the resolver also gives as 127.0.0.1).
    QTest::newRow("name") << QStringList{"v6only.test"} << "v6only.test"
                          << "2001:db8::9";
}

// ::1 as the destination: replies, an outage while the kernel keeps silent,
// replies again; the display, the record and the log carry the address's
// text where an IPv4 test has its dotted one.
void TestHeadlessProgram::ipv6Destination() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, destination);
    QFETCH(QString, address);
    QTemporaryDir dir;
    if (destination == QStringLiteral("v6only.test")) {
        if (!MountNamespace)
            QSKIP("no private mount namespace for a hosts file of our own");
        std::string why;
        QVERIFY2(RunIp({"-6", "addr", "replace", "2001:db8::9/128", "dev", "lo", "nodad"}, why),
                 why.c_str());
        const QString hosts = dir.filePath(QStringLiteral("hosts"));
        QFile file(hosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("2001:db8::9 v6only.test\n");
        file.close();
        QCOMPARE(mount(hosts.toLocal8Bit().constData(), "/etc/hosts", nullptr, MS_BIND, nullptr),
                 0);
    }
    auto unmount = qScopeGuard([&destination] {
        if (destination == QStringLiteral("v6only.test"))
            umount("/etc/hosts");
    });
    const QString log = dir.filePath(QStringLiteral("monitor.TXT"));
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    Monitor m(QStringList{"-d", "1", "-t", ".3", "-l", log, "-r", record} + arguments);
    QVERIFY(m.process.waitForStarted());
    auto outcomes = [&record](const char* status) {
        int n = 0;
        for (const QStringList& r : Records(record))
            n += r.value(4) == QLatin1String(status);
        return n;
    };
    QTRY_VERIFY_WITH_TIMEOUT(outcomes("0") >= 2, 20000);
    TARVELO_ECHO_OFF(true);
    QTRY_VERIFY_WITH_TIMEOUT(outcomes("11010") >= 3, 20000);
    TARVELO_ECHO_OFF(false);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains("Reconnect time: "), 20000);
    m.process.Signal(SIGTERM);
    QVERIFY(m.process.waitForFinished(20000));
    QCOMPARE(m.process.exitCode(), 0);

    for (const QStringList& r : Records(record))
        QCOMPARE(r.mid(2, 2), (QStringList{destination, address}));
    const QString text = QString::fromLocal8Bit(ReadAll(log));
    QVERIFY2(text.contains(QStringLiteral("Ping destination: ") + destination + "\r\n"),
             qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("Number of disconnects: ")), 1);
    const QString shown = QString::fromLocal8Bit(m.process.readAllStandardOutput());
    QVERIFY2(shown.startsWith(QStringLiteral("#0 Ping ") + destination + "\n"), qPrintable(shown));
    QVERIFY2(QRegularExpression(QStringLiteral("\nReceived 56 bytes from ") +
                                QRegularExpression::escape(address) +
                                QStringLiteral(" in \\d+ msecs\n"))
                 .match(shown)
                 .hasMatch(),
             qPrintable(shown));
}

// Enters the namespaces while the process still has a single thread. A new
// network namespace admits no group to datagram ICMP sockets: the monitor
// pings through a raw socket, as root of the namespace.
int main(int argc, char** argv) {
    std::string why;
    MountNamespace = Isolate(Isolation::Network) && EnterMountNamespace(why);
    QCoreApplication app(argc, argv);
    TestHeadlessProgram test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_headless_program.moc"
