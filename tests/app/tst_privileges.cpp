// Each program (the window, and tarvelo-monitor) given the CAP_NET_RAW file
// capability, started by an unprivileged user on a system whose net.ipv4.ping_group_range admits
// none of the user's groups: it needs the capability for its raw ICMP socket, and must hold none
// once the socket is open. The test runs as root: it makes a private network namespace (without a
// user namespace, so that file capabilities keep their meaning), copies the program, grants the
// copy the capability and starts it as "nobody". Once its test has started the process's capability
// sets are all empty, and the pings it sends to 127.0.0.1 are answered and counted.

#include "isolation.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/common/log_summary.h"
#include "tests/driver/driven_environment.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <grp.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

using namespace tarvelo::test;

namespace {

constexpr uid_t Nobody = 65534;
constexpr gid_t NoGroup = 65534;

// The lines "CapInh:", "CapPrm:", "CapEff:", "CapAmb:" and "Uid:" of a
// process's status, by name.
QMap<QString, QString> ProcessStatus(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    QMap<QString, QString> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0)
            lines.insert(QString::fromLatin1(line.left(colon)),
                         QString::fromLatin1(line.mid(colon + 1).trimmed()));
    }
    return lines;
}

// Waits until `count` ICMP echo requests have crossed lo (a raw socket sees
// every ICMP datagram of the namespace); false after `timeoutMs` without them.
bool WaitForEchoRequests(int count, int timeoutMs) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    QElapsedTimer waited;
    waited.start();
    int seen = 0;
    while (seen < count && waited.elapsed() < timeoutMs) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        unsigned char packet[2048];
        const ssize_t n = recv(fd, packet, sizeof packet, 0);
        if (n < 21)
            continue;
        const size_t header = size_t(packet[0] & 0x0F) * 4;
        if (size_t(n) > header && packet[header] == 8) // echo request
            ++seen;
    }
    close(fd);
    return seen >= count;
}

} // namespace

class TestPrivileges : public QObject {
    Q_OBJECT
private slots:
    void capabilityGoneOnceTheSocketIsOpen_data();
    void capabilityGoneOnceTheSocketIsOpen();
};

void TestPrivileges::capabilityGoneOnceTheSocketIsOpen_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<bool>("headless");
    QTest::newRow("tarvelo") << QStringLiteral(TARVELO_EXECUTABLE) << false;
    QTest::newRow("tarvelo-monitor") << QStringLiteral(MONITOR_EXECUTABLE) << true;
}

void TestPrivileges::capabilityGoneOnceTheSocketIsOpen() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    QFETCH(QString, executable);
    QFETCH(bool, headless);

    // A copy of the program that everybody may run, with the capability.
    QTemporaryDir dir(QStringLiteral("/tmp/tarvelo-privileges-XXXXXX"));
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(
        dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                        QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup));
    const QString program = dir.filePath(QFileInfo(executable).fileName());
    QVERIFY(QFile::copy(executable, program));
    QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther |
                                               QFile::ReadGroup | QFile::ExeGroup));
    cap_t raw = cap_from_text("cap_net_raw+ep");
    QVERIFY(raw != nullptr);
    const int set = cap_set_file(QFile::encodeName(program).constData(), raw);
    cap_free(raw);
    QVERIFY2(set == 0, strerror(errno));

    const QString home = dir.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(home));
    QVERIFY(chown(QFile::encodeName(home).constData(), Nobody, NoGroup) == 0);
    const QString log = home + QStringLiteral("/Tarvelo.TXT");

    ChildProcess child;
    QProcessEnvironment env = DrivenEnvironment(home, QStringLiteral("1"), log);
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // A process started from a file with capabilities cannot be traced, so the
    // leak checker cannot run in it.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(home);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setChildProcessModifier([] {
        // In the child, between fork and exec: become "nobody", no groups.
        if (setgroups(0, nullptr) != 0 || setgid(NoGroup) != 0 || setuid(Nobody) != 0)
            _exit(126);
    });
    // The window fills in its fields and presses Start itself (see
    // driven_main.cpp); the monitor is told on its command line.
    child.start(program,
                headless ? QStringList{QStringLiteral("--delay"), QStringLiteral("1"),
                                       QStringLiteral("--log"), log, QStringLiteral("127.0.0.1")}
                         : QStringList());
    QVERIFY(child.waitForStarted());
    auto end = qScopeGuard([&child] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    });

    // The test has started (the socket is open): the window prints "shown"
    // once it has pressed Start, the monitor writes the log's start line.
    auto logStarted = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("Test Start time: ");
    };
    if (headless) {
        QTRY_VERIFY2_WITH_TIMEOUT(logStarted() || child.state() == QProcess::NotRunning,
                                  qPrintable(QString::fromLocal8Bit(child.readAllStandardError())),
                                  30000);
        QVERIFY2(logStarted(), qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
    } else {
        QByteArray out;
        while (!out.contains("shown\n") && child.waitForReadyRead(30000))
            out += child.readAllStandardOutput();
        QVERIFY2(out.contains("shown\n"),
                 qPrintable(QString::fromLocal8Bit(child.readAllStandardError())));
    }

    const QMap<QString, QString> status = ProcessStatus(child.processId());
    QVERIFY2(status.value(QStringLiteral("Uid")).startsWith(QStringLiteral("65534")),
             qPrintable(status.value(QStringLiteral("Uid"))));
    const QString none = QStringLiteral("0000000000000000");
    QCOMPARE(status.value(QStringLiteral("CapEff")), none);
    QCOMPARE(status.value(QStringLiteral("CapPrm")), none);
    QCOMPARE(status.value(QStringLiteral("CapInh")), none);
    QCOMPARE(status.value(QStringLiteral("CapAmb")), none);

    // Two requests seen means the first one's outcome was processed: one
    // request at a time. Then the test ends and the summary counts the reply.
    QVERIFY(WaitForEchoRequests(2, 30000));
    child.Signal(SIGTERM);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromLocal8Bit(file.readAll());
    const LogSummary summary = ReadSummary(written.toLocal8Bit());
    QVERIFY2(summary.found, qPrintable(written));
    QVERIFY2(summary.attempts >= 1 && summary.responses >= 1, qPrintable(written));
    QVERIFY2(written.contains(QStringLiteral("Packet loss: 0%.")), qPrintable(written));
}

int main(int argc, char** argv) {
    std::string why;
    if (geteuid() != 0)
        NoteIsolationProblem(
            "needs root: it grants a file capability and starts the program as nobody");
    else if (!EnterNetworkNamespaceAsRoot(why))
        NoteIsolationProblem("no private network namespace: " + why);
    // No group may open a datagram ICMP socket: only the capability helps.
    else if (!WriteIpv4Sysctl("ping_group_range", "1 0", why))
        NoteIsolationProblem(why);
    QCoreApplication app(argc, argv);
    TestPrivileges test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_privileges.moc"
