// The real tarvelo-monitor, in a private network namespace, as shells and
// service managers start it:
//
// - a termination signal it was started with set to be ignored (nohup, a
//   background job) stays ignored: the test goes on, and SIGTERM still ends
//   it with its summary;
// - a standard output that nobody reads, or whose reader has gone after three
//   lines (`| head -3`), neither stops nor ends the test: the pings go on,
//   one line on standard error says that display lines are dropped, and
//   SIGTERM gives a complete log.

#include "isolation.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/log_summary.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace tarvelo::test;

namespace {

// The number of pings the record holds (lines after its header).
int RecordedPings(const QString& record) {
    const QList<QByteArray> lines = ReadAll(record).split('\n');
    int pings = 0;
    for (int i = 1; i < lines.size(); ++i)
        pings += !lines[i].isEmpty();
    return pings;
}

// A signal mask of /proc/PID/status ("SigIgn", "SigCgt") as a number.
quint64 SignalMask(qint64 pid, const QByteArray& field) {
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
    return 0;
}

bool InMask(quint64 mask, int signal) {
    return (mask >> (signal - 1)) & 1;
}

// The summary's attempts; -1 without a complete summary at the log's end.
int SummaryAttempts(const QByteArray& log) {
    return ReadSummary(log).attempts;
}

// tarvelo-monitor pinging 127.0.0.1 once a second with a log and a record in
// a folder of its own; killed if a test leaves it running.
struct Monitor {
    Monitor() {
        log = dir.filePath(QStringLiteral("monitor.TXT"));
        record = dir.filePath(QStringLiteral("pings.csv"));
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    void Start() {
        process.start(QStringLiteral(MONITOR_EXECUTABLE),
                      {QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--log"), log,
                       QStringLiteral("--record"), record, QStringLiteral("127.0.0.1")});
    }
    qint64 Pid() const { return process.processId(); }

    QTemporaryDir dir;
    QString log;
    QString record;
    ChildProcess process;
};

} // namespace

class TestMonitorSignals : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void inheritedIgnoredSignalStaysIgnored_data();
    void inheritedIgnoredSignalStaysIgnored();
    void standardOutputThatTakesNothing_data();
    void standardOutputThatTakesNothing();
};

void TestMonitorSignals::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestMonitorSignals::inheritedIgnoredSignalStaysIgnored_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP (nohup)") << int(SIGHUP);
    QTest::newRow("SIGINT (background job)") << int(SIGINT);
}

void TestMonitorSignals::inheritedIgnoredSignalStaysIgnored() {
    QFETCH(int, signal);
    static int ignored;
    ignored = signal;
    Monitor m;
    // Between fork and exec, as nohup does: an ignored disposition survives
    // the exec.
    m.process.setChildProcessModifier([] { ::signal(ignored, SIG_IGN); });
    m.Start();
    QVERIFY(m.process.waitForStarted());
    // A ping counted: the handlers are in place by then.
    QTRY_VERIFY_WITH_TIMEOUT(RecordedPings(m.record) >= 1, 20000);
    QVERIFY(InMask(SignalMask(m.Pid(), "SigIgn"), signal));
    QVERIFY(!InMask(SignalMask(m.Pid(), "SigCgt"), signal));
    QVERIFY(InMask(SignalMask(m.Pid(), "SigCgt"), SIGTERM));

    // The signal changes nothing: two more pings are counted, and the log
    // has no summary yet.
    m.process.Signal(signal);
    const int before = RecordedPings(m.record);
    QTRY_VERIFY_WITH_TIMEOUT(RecordedPings(m.record) >= before + 2, 20000);
    QCOMPARE(m.process.state(), QProcess::Running);
    QVERIFY(!ReadAll(m.log).contains("Test Summary"));

    m.process.Signal(SIGTERM);
    QVERIFY(m.process.waitForFinished(20000));
    QCOMPARE(m.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m.process.exitCode(), 0);
    const QByteArray log = ReadAll(m.log);
    QVERIFY2(SummaryAttempts(log) >= before + 2, log.constData());
    QCOMPARE(SummaryAttempts(log), RecordedPings(m.record));
}

void TestMonitorSignals::standardOutputThatTakesNothing_data() {
    QTest::addColumn<bool>("readerGoes");
    QTest::newRow("pipe that nobody reads") << false;
    QTest::newRow("reader gone after three lines (head -3)") << true;
}

void TestMonitorSignals::standardOutputThatTakesNothing() {
    QFETCH(bool, readerGoes);
    static int pipeEnds[2];
    QVERIFY(::pipe2(pipeEnds, O_CLOEXEC) == 0);
    int readEnd = pipeEnds[0];
    auto closeReadEnd = qScopeGuard([&readEnd] {
        if (readEnd >= 0)
            ::close(readEnd);
    });
    if (!readerGoes) {
        // Full before the monitor starts: filled through an open file of its
        // own, so that the monitor's end stays blocking, as a shell's is.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(pipeEnds[1]);
        const int filler = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(filler >= 0);
        const QByteArray block(4096, 'x');
        while (::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        QCOMPARE(errno, EAGAIN);
        ::close(filler);
    }
    Monitor m;
    m.process.setProcessChannelMode(QProcess::SeparateChannels);
    m.process.setStandardOutputFile(QProcess::nullDevice());
    // Between fork and exec, as a shell sets up a pipeline: the pipe on
    // standard output and SIGPIPE at its default.
    m.process.setChildProcessModifier([] {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
    });
    m.Start();
    QVERIFY(m.process.waitForStarted());
    ::close(pipeEnds[1]);

    if (readerGoes) {
        QByteArray read;
        while (read.count('\n') < 3) {
            pollfd p{readEnd, POLLIN, 0};
            QVERIFY(::poll(&p, 1, 20000) == 1);
            char byte;
            QVERIFY(::read(readEnd, &byte, 1) == 1);
            read += byte;
        }
        QCOMPARE(read.left(read.indexOf('\n')), QByteArray("#0 Ping 127.0.0.1"));
        ::close(readEnd);
        readEnd = -1;
    }
    // The pings go on: more of them than the lines that could be written.
    QTRY_VERIFY_WITH_TIMEOUT(RecordedPings(m.record) >= 4, 30000);
    QCOMPARE(m.process.state(), QProcess::Running);

    m.process.Signal(SIGTERM);
    QVERIFY(m.process.waitForFinished(20000));
    QCOMPARE(m.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m.process.exitCode(), 0);
    const QByteArray log = ReadAll(m.log);
    QVERIFY2(SummaryAttempts(log) >= 4, log.constData());
    QCOMPARE(SummaryAttempts(log), RecordedPings(m.record));
    QCOMPARE(m.process.readAllStandardError(),
             QByteArray("tarvelo-monitor: display lines are dropped while standard output cannot "
                        "take them (closed, or not read); the log and the record keep "
                        "everything.\n"));
}

TARVELO_ISOLATED_TEST_MAIN(TestMonitorSignals, QCoreApplication, Isolation::Network)

#include "tst_monitor_signals.moc"
