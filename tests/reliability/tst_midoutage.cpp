// The real program ended in the middle of an outage. The test process enters
// a private network namespace in which the kernel does not answer echo
// requests, so the program, started in there as a child, pings a silent
// 127.0.0.1: after three failures its log holds the outage block. Then:
//
// - SIGKILL: nothing runs at the end, yet the start line and every event line
//   written before are on disk, whole, and nothing else;
// - SIGTERM, SIGHUP: the window closes the normal way, so the summary follows
//   (one outage, still in progress, so no down time yet) and the exit status
//   is 0.

#include "isolation.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/driver/driven_environment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tarvelo::test;

namespace {

// A date-time text: anything up to the line end.
const QString Time = QStringLiteral("[^\\r\\n]+");

// Start line, the packet-loss line of the first failure, the outage block.
const QString UpToOutage = QStringLiteral("\\*{14}  Test Start time: ") + Time +
                           QStringLiteral("\\r\\n"
                                          "Packet Loss %: 100   ") +
                           Time +
                           QStringLiteral("\\r\\n"
                                          "\\r\\n"
                                          "Number of disconnects: 1\\r\\n"
                                          "Packet Loss %: 100\\r\\n"
                                          "Last ping failure: ") +
                           Time + QStringLiteral("\\r\\n\\r\\n");

bool Matches(const QString& pattern, const QByteArray& text) {
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
        .match(QString::fromLocal8Bit(text))
        .hasMatch();
}

// The real program on a test against 127.0.0.1 every second with a half-second
// time-out, logging to `log`.
class Program {
public:
    explicit Program(const QString& home, const QString& log) : Log(log) {
        Process.setProcessEnvironment(DrivenEnvironment(home, QStringLiteral(".5"), log));
        Process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        Process.start(QStringLiteral(TARVELO_EXECUTABLE), QStringList());
    }

    QString Log;
    ChildProcess Process;
};

} // namespace

class TestMidOutage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedKeepsEveryLineWritten();
    void signalWritesSummary_data();
    void signalWritesSummary();

private:
    // Starts the program and waits until the outage block is on disk and a
    // further ping has failed.
    void RunIntoOutage(Program& program);
};

void TestMidOutage::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
}

void TestMidOutage::RunIntoOutage(Program& program) {
    QVERIFY(program.Process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(program.Log).contains("Last ping failure: ") &&
                                 ReadAll(program.Log).endsWith("\r\n\r\n"),
                             30000);
    QTest::qWait(1200);
    QCOMPARE(program.Process.state(), QProcess::Running);
}

void TestMidOutage::killedKeepsEveryLineWritten() {
    QTemporaryDir home;
    Program program(home.path(), home.filePath(QStringLiteral("Tarvelo.TXT")));
    RunIntoOutage(program);
    if (QTest::currentTestFailed())
        return;
    const QByteArray before = ReadAll(program.Log);

    program.Process.Signal(SIGKILL);
    QVERIFY(program.Process.waitForFinished(10000));
    QCOMPARE(program.Process.exitStatus(), QProcess::CrashExit);
    const QByteArray after = ReadAll(program.Log);
    QCOMPARE(after, before);
    QVERIFY2(Matches(UpToOutage, after), after.constData());
}

void TestMidOutage::signalWritesSummary_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestMidOutage::signalWritesSummary() {
    QFETCH(int, signal);
    QTemporaryDir home;
    Program program(home.path(), home.filePath(QStringLiteral("Tarvelo.TXT")));
    RunIntoOutage(program);
    if (QTest::currentTestFailed())
        return;

    program.Process.Signal(signal);
    QVERIFY(program.Process.waitForFinished(20000));
    QCOMPARE(program.Process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.Process.exitCode(), 0);
    const QByteArray log = ReadAll(program.Log);
    // Every attempt failed; the outage is still in progress, so the down
    // times keep the texts Start gave them.
    const QString summary = QStringLiteral("\\r\\n\\r\\n"
                                           "\\*{16} Test Summary \\*{16}\\r\\n"
                                           "Test Ending time: ") +
                            Time +
                            QStringLiteral("\\r\\n"
                                           "Ping destination: 127\\.0\\.0\\.1\\r\\n"
                                           "Delay between pings \\(sec\\): 1\\r\\n"
                                           "Ping timeout \\(sec\\): \\.5\\r\\n"
                                           "Total Ping attempts: ([4-9]|[1-9][0-9]+) Responses: 0 "
                                           "Packet loss: 100%\\.\\r\\n"
                                           "Average ping response time: 0\\r\\n"
                                           "Host unreachable count: 1\\r\\n"
                                           "Total down time: 0\\r\\n"
                                           "Longest down time: 0\\r\\n"
                                           "\\*{46}\\r\\n\\r\\n\\r\\n");
    QVERIFY2(Matches(UpToOutage + summary, log), log.constData());
}

TARVELO_ISOLATED_TEST_MAIN(TestMidOutage, QCoreApplication, Isolation::Network)

#include "tst_midoutage.moc"
