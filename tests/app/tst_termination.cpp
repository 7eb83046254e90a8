// The real program in a child process: a termination signal during a test
// closes the window the normal way, so the summary is written and the process
// ends with 0. It also writes the per-ping record asked for on its command
// line.

#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/log_summary.h"
#include "tests/driver/driven_environment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using tarvelo::test::ChildProcess;
using tarvelo::test::ReadAll;

class TestTermination : public QObject {
    Q_OBJECT
private slots:
    void signalWritesSummary_data();
    void signalWritesSummary();
    void signalWhileAMessageBoxIsOpen();
};

void TestTermination::signalWritesSummary_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestTermination::signalWritesSummary() {
    QFETCH(int, signal);
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Tarvelo.TXT"));
    ChildProcess program;
    program.setProcessEnvironment(
        tarvelo::test::DrivenEnvironment(home.path(), QStringLiteral("1"), log));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString record = home.filePath(QStringLiteral("pings.csv"));
    program.start(QStringLiteral(TARVELO_EXECUTABLE), {QStringLiteral("--record"), record});
    QVERIFY(program.waitForStarted());

    auto readLog = [&log] {
        return ReadAll(log);
    };
    // Running: the start line is on disk and the record has a ping's line.
    auto recordLines = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readLog().startsWith("**************  Test Start time: "), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(recordLines() >= 2, 20000);
    QVERIFY(!readLog().contains("Test Summary"));

    program.Signal(signal);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QByteArray written = readLog();
    QVERIFY2(written.contains("\r\n\r\n**************** Test Summary ****************\r\n"),
             written.constData());
    QVERIFY(written.contains("\r\nPing destination: 127.0.0.1\r\n"));
    QVERIFY(written.endsWith("**********************************************\r\n\r\n\r\n"));

    // --record: one line per counted ping, as many as the summary counts.
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.first(), QByteArray("time,sequence,destination,address,status,status_text,"
                                       "rtt_us,outcome_time,elapsed_ms,kind,role,verdict,"
                                       "duration_ms,detail"));
    const int attempts = tarvelo::test::ReadSummary(written).attempts;
    QVERIFY(attempts >= 1);
    QCOMPARE(lines.size() - 2, attempts); // the header, and nothing after the last line end
    for (int i = 1; i <= attempts; ++i)
        QVERIFY2(lines[i].contains(",127.0.0.1,127.0.0.1,0,Success,"), lines[i].constData());
}

// SIGTERM while a message box waits for its OK (View Log during a test):
// the box is closed, the summary written, and the program ends, rather than
// waiting for someone to dismiss the box (and being killed at logout).
void TestTermination::signalWhileAMessageBoxIsOpen() {
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Tarvelo.TXT"));
    QProcessEnvironment env =
        tarvelo::test::DrivenEnvironment(home.path(), QStringLiteral("1"), log);
    env.insert(QStringLiteral("TARVELO_TEST_VIEW_LOG"), QStringLiteral("1"));
    ChildProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(TARVELO_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());
    auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
    });
    QByteArray out;
    while (!out.contains("box: ") && program.waitForReadyRead(30000))
        out += program.readAllStandardOutput();
    while (!out.endsWith('\n') && program.waitForReadyRead(30000))
        out += program.readAllStandardOutput();
    QVERIFY2(out.contains("box: You need to stop monitoring before you can view the log.\n"),
             out.constData());

    program.Signal(SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QVERIFY2(written.contains("\r\n\r\n**************** Test Summary ****************\r\n"),
             written.constData());
    QVERIFY(written.endsWith("**********************************************\r\n\r\n\r\n"));
}

QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
