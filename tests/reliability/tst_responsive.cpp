// The window never waits for the network. In a private network namespace
// (and a private mount namespace, for the resolver's configuration):
//
// - a host that stops answering, with a 999 s time-out: Stop, closing the
//   window and, for the real program, SIGTERM take effect while the ping
//   waits; the summary counts the pings before it and not the one cut short.
//   The host falls silent from inside the event loop, the moment the second
//   reply is counted, and the real program's ping is seen on lo before the
//   signal: the ping surely waits when the test is ended;
// - a resolver that never answers: the event loop keeps running, Stop works
//   at once, each attempt fails once its time-out has passed, and the name is
//   never looked up twice at a time.
//
// Figures such as "within 100 ms" belong to the benchmark (bench_responsive);
// here the bounds are far below what a blocked window would need, so that a
// busy machine cannot make them fail.

#include "child_process.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "files.h"
#include "isolation.h"
#include "log_summary.h"
#include "namespaces.h"
#include "tests/driver/driven_environment.h"

#include "window/mainform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <netinet/in.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

QString ResolverFolder;

// Largest gap between the beats of a 10 ms timer: how long the event loop
// was held at most.
class Heartbeat : public QObject {
public:
    Heartbeat() {
        Clock.start();
        Timer.setTimerType(Qt::PreciseTimer);
        connect(&Timer, &QTimer::timeout, this, [this] {
            const qint64 now = Clock.elapsed();
            Longest = std::max(Longest, now - Last);
            Last = now;
        });
        Timer.start(10);
    }
    qint64 Longest = 0;

private:
    QElapsedTimer Clock;
    QTimer Timer;
    qint64 Last = 0;
};

// A DNS server on 127.0.0.1:53 that takes every query and answers none.
class SwallowingResolver {
public:
    bool Start(std::string& why) {
        Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (Fd < 0 || bind(Fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            why = std::string("cannot listen on 127.0.0.1:53: ") + strerror(errno);
            return false;
        }
        return true;
    }
    ~SwallowingResolver() {
        if (Fd >= 0)
            close(Fd);
    }

private:
    int Fd = -1;
};

struct WindowUnderTest {
    WindowUnderTest(const QString& folder, HostLookup lookup = {}) {
        TMainFormServices services;
        services.messages = &messages;
        services.lookup = std::move(lookup);
        form = std::make_unique<TMainForm>(services);
        log = folder + QStringLiteral("/Tarvelo.TXT");
        form->LogFileName->setText(log);
        form->SecondDelay->setText(QStringLiteral("1"));
        form->show();
    }
    RecordingMessages messages;
    std::unique_ptr<TMainForm> form;
    QString log;
};

// Silences the host the moment the second reply has been counted, so that
// the third ping is sure to wait.
class SilenceAfterTwoReplies final : public MonitorObserver {
public:
    void PingCounted(const PingOutcome& outcome) override {
        if (outcome.reply && ++Replies == 2 &&
            !WriteIpv4Sysctl("icmp_echo_ignore_all", "1", Failure))
            Failure = "cannot silence the host: " + Failure;
    }
    int Replies = 0;
    std::string Failure;
};

// Opened before the program starts: sees every ICMP datagram on lo.
class EchoRequestWatch {
public:
    EchoRequestWatch() { Fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }
    ~EchoRequestWatch() {
        if (Fd >= 0)
            close(Fd);
    }
    bool Open() const { return Fd >= 0; }
    // Waits up to `timeoutMs` for an echo request; false without one.
    bool WaitForRequest(int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, int(std::max<qint64>(deadline.remainingTime(), 1))) <= 0)
                continue;
            unsigned char packet[2048];
            const ssize_t n = recv(Fd, packet, sizeof packet, 0);
            if (n < 21)
                continue;
            const size_t header = size_t(packet[0] & 0x0F) * 4;
            if (size_t(n) > header && packet[header] == 8)
                return true;
        }
        return false;
    }

private:
    int Fd = -1;
};

} // namespace

class TestResponsive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup() { TARVELO_ECHO_OFF(false); }
    void endingTheTestWhileAPingWaits_data();
    void endingTheTestWhileAPingWaits();
    void realProgramEndsOnSignalWhileAPingWaits();
    void resolverThatNeverAnswers();
};

void TestResponsive::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestResponsive::endingTheTestWhileAPingWaits_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Stop") << false;
    QTest::newRow("closing the window") << true;
}

// Two pings answered, then the host falls silent; 1 s into the third ping's
// 999 s wait the test is ended.
void TestResponsive::endingTheTestWhileAPingWaits() {
    QFETCH(bool, close);
    QTemporaryDir folder;
    WindowUnderTest w(folder.path());
    w.form->Timeout->setText(QStringLiteral("999"));
    SilenceAfterTwoReplies silence;
    w.form->AddObserver(&silence);
    Heartbeat beat;
    w.form->StartStop->click();
    // Holds until the test is ended: the third ping waits for 999 s.
    QTRY_VERIFY_WITH_TIMEOUT(w.form->GetPingCount() == 3 && w.form->PingOutstanding(), 20000);
    QVERIFY2(silence.Failure.empty(), silence.Failure.c_str());
    QCOMPARE(silence.Replies, 2);
    QTest::qWait(1000);
    QVERIFY(w.form->PingOutstanding());

    // The click is handled while the ping waits, and has done everything by
    // the time it returns.
    bool clicked = false;
    QTimer::singleShot(0, w.form.get(), [&] {
        clicked = true;
        if (close)
            w.form->close();
        else
            w.form->StartStop->click();
    });
    QTRY_VERIFY_WITH_TIMEOUT(clicked, 15000);
    QVERIFY(!w.form->IsLogOpen());
    QVERIFY(!w.form->PingOutstanding());
    const LogSummary summary = ReadSummary(ReadAll(w.log));
    QVERIFY(summary.found);
    QCOMPARE(summary.attempts, 2);
    QCOMPARE(summary.responses, 2);
    QCOMPARE(summary.loss, 0);
    QCOMPARE(w.form->DisplayLines().last(),
             QStringLiteral("Ping #2 cut short by Stop: not counted"));
    QVERIFY2(beat.Longest < 5000, qPrintable(QString::number(beat.Longest)));
    QCOMPARE(w.messages.Shown, QStringList());
}

// The real program: SIGTERM while its first ping waits (seen on lo, 999 s
// time-out, the host silent) ends it with the summary.
void TestResponsive::realProgramEndsOnSignalWhileAPingWaits() {
    QTemporaryDir home;
    const QString log = home.filePath(QStringLiteral("Tarvelo.TXT"));
    EchoRequestWatch requests;
    QVERIFY(requests.Open());
    ChildProcess program;
    program.setProcessEnvironment(DrivenEnvironment(home.path(), QStringLiteral("999"), log));
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    TARVELO_ECHO_OFF(true);
    program.start(QStringLiteral(TARVELO_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted());
    QByteArray out;
    while (!out.contains("shown\n") && program.waitForReadyRead(30000))
        out += program.readAllStandardOutput();
    QVERIFY(out.contains("shown\n"));
    // The first tick comes a second after Start; its request goes out and
    // waits for an answer that never comes.
    QVERIFY(requests.WaitForRequest(30000));
    QVERIFY(!ReadAll(log).contains("Test Summary"));

    program.Signal(SIGTERM);
    // A program that waited for its ping would take the rest of 999 s.
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // The whole summary block ends the log, with the ping that waited not
    // counted.
    const LogSummary summary = ReadSummary(ReadAll(log));
    QVERIFY(summary.found);
    QCOMPARE(summary.attempts, 0);
    QCOMPARE(summary.responses, 0);
}

void TestResponsive::resolverThatNeverAnswers() {
    if (ResolverFolder.isEmpty())
        QSKIP("no private resolver configuration");
    SwallowingResolver resolver;
    std::string why;
    QVERIFY2(resolver.Start(why), why.c_str());
    std::atomic<int> lookups{0};
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    HostLookup counted = [&](const std::string& name, uint32_t& address, uint32_t& error) {
        ++lookups;
        const int now = ++running;
        int most = mostAtOnce;
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        const bool found = LookupHostName(name, address, error);
        --running;
        return found;
    };

    QTemporaryDir folder;
    WindowUnderTest w(folder.path(), counted);
    w.form->IPDestination->setText(QStringLiteral("never.answers.example"));
    w.form->Timeout->setText(QStringLiteral("1"));
    Heartbeat beat;
    w.form->Start->trigger();
    QVERIFY(w.form->IsLogOpen());
    QTRY_VERIFY_WITH_TIMEOUT(w.form->GetFailCount() >= 2, 20000);
    QTest::qWait(500);

    w.form->Start->trigger(); // Stop
    QVERIFY(!w.form->IsLogOpen());
    QVERIFY(!w.form->PingOutstanding());
    // Each attempt failed once its time-out had passed: the name did not
    // resolve in time.
    QCOMPARE(w.form->GetFailCount(), w.form->GetPingCount());
    const QStringList lines = w.form->DisplayLines();
    for (int i = 0; i < w.form->GetPingCount(); ++i) {
        QCOMPARE(lines.at(3 * i), QStringLiteral("#%1 Ping never.answers.example").arg(i));
        QCOMPARE(lines.at(3 * i + 1),
                 QStringLiteral("Cannot ping host (never.answers.example) : Bad Destination"));
    }
    // One lookup at a time: the attempts after the first waited for the
    // lookup that was still running, rather than each starting its own.
    QCOMPARE(mostAtOnce.load(), 1);
    QVERIFY2(lookups.load() < w.form->GetPingCount(),
             qPrintable(QStringLiteral("%1 lookups for %2 attempts")
                            .arg(lookups.load())
                            .arg(w.form->GetPingCount())));
    QVERIFY2(beat.Longest < 5000, qPrintable(QString::number(beat.Longest)));
}

// Enters the namespaces while the process still has a single thread: the
// resolver's configuration is replaced in a private mount namespace, so that
// names are asked of 127.0.0.1 in the private network namespace only.
int main(int argc, char** argv) {
    if (Isolate(Isolation::Mount) && Isolate(Isolation::Network)) {
        char folder[] = "/tmp/tarvelo-resolver-XXXXXX";
        if (mkdtemp(folder) != nullptr) {
            const std::string conf = std::string(folder) + "/resolv.conf";
            const int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const char text[] = "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
            if (fd >= 0 && write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1) &&
                mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0)
                ResolverFolder = QString::fromLocal8Bit(folder);
            if (fd >= 0)
                close(fd);
        }
    }
    QApplication app(argc, argv);
    TestResponsive test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int status = QTest::qExec(&test, argc, argv);
    if (!ResolverFolder.isEmpty()) {
        umount("/etc/resolv.conf");
        QDir(ResolverFolder).removeRecursively();
    }
    return status;
}

#include "tst_responsive.moc"
