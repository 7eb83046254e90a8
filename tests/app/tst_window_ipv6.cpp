// The real window program on an IPv6 destination, in a private network
// namespace where ::1 answers until the test silences it
// (net.ipv6.icmp.echo_ignore_all). "::1" has no three dots, so the Start
// button stays disabled: the program is started through File > Start, as a
// user would. The display shows each reply with the address's text, and the
// log holds the outage, the reconnect and a summary naming ::1.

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

class TestWindowIpv6 : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void menuStartPingsIpv6Loopback();
};

void TestWindowIpv6::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestWindowIpv6::menuStartPingsIpv6Loopback() {
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Tarvelo.TXT"));
    QProcessEnvironment env = DrivenEnvironment(home.path(), QStringLiteral(".5"), log);
    AddDrivenStart(env, QStringLiteral(".5"), log, QStringLiteral("::1"));
    env.insert(QStringLiteral("TARVELO_TEST_START_BY_MENU"), QStringLiteral("1"));
    env.insert(QStringLiteral("TARVELO_TEST_SHOW_DISPLAY"), QStringLiteral("1"));
    ChildProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(TARVELO_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());
    auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    });

    QByteArray shown;
    const QRegularExpression reply(
        QStringLiteral("^display: Received 56 bytes from ::1 in \\d+ msecs$"),
        QRegularExpression::MultilineOption);
    auto replies = [&] {
        shown += program.readAllStandardOutput();
        int n = 0;
        for (auto it = reply.globalMatch(QString::fromLocal8Bit(shown)); it.hasNext(); it.next())
            ++n;
        return n;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(replies() >= 2, shown.constData(), 20000);
    QVERIFY2(shown.contains("display: #0 Ping ::1\n"), shown.constData());

    std::string why;
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why), why.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains("Last ping failure: "), 20000);
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "0", why), why.c_str());
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains("Reconnect time: "), 20000);

    program.Signal(SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    shown += program.readAllStandardOutput();
    // Every answer the display shows came from ::1, in the display's form.
    for (const QByteArray& line : shown.split('\n'))
        if (line.startsWith("display: Received "))
            QVERIFY2(reply.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    const QByteArray text = ReadAll(log);
    QVERIFY2(text.contains("\r\nNumber of disconnects: 1\r\n"), text.constData());
    QVERIFY2(text.contains("\r\nPing destination: ::1\r\n"), text.constData());
    QVERIFY2(text.contains("\r\nHost unreachable count: 1\r\n"), text.constData());
}

TARVELO_ISOLATED_TEST_MAIN(TestWindowIpv6, QCoreApplication, Isolation::Network)

#include "tst_window_ipv6.moc"
