// The real tarvelo-monitor's metrics: the command lines it refuses for them,
// its endpoint on IPv6 loopback for an IPv6 destination, and its endpoint
// under hostile clients.
//
// For each hostile client the monitor pings 127.0.0.1 once a second in a
// private network namespace, with its metrics on loopback and no more than
// 256 open descriptors. While the client does its worst, a scrape must be
// answered, the ticks in the record must keep their spacing (no stall of
// seconds: the server runs on the monitor's thread), resident memory must stay
// within a bound, the server must close every hostile connection, and at
// SIGTERM the log must be complete. Each row prints what it measured.

#include "http_fetch.h"
#include "isolation.h"
#include "namespaces.h"
#include "prometheus_server.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/log_summary.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <random>
#include <thread>
#include <vector>

using namespace tarvelo::test;

namespace {

// The descriptors the monitor may have open: 500 idle connections would take
// them all from a server that does not cap its connections.
const rlim_t MonitorDescriptors = 256;
// What the hostile clients may add to the monitor's resident memory (about
// 10 MiB of its own): many times what the bounded server holds for its
// connections, well under what a server that keeps a 64 MiB header line takes.
const qint64 MemoryAllowanceKiB = 32 * 1024;
// The metrics server's cap on open connections (docs/metrics.md).
const int MaxConnections = 16;

// The tick times of the record's lines.
QList<QDateTime> Ticks(const QString& record) {
    QList<QDateTime> ticks;
    const QList<QByteArray> lines = ReadAll(record).split('\n');
    for (int i = 1; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            ticks << QDateTime::fromString(QString::fromLatin1(lines[i].split(',').first()),
                                           Qt::ISODateWithMs);
    return ticks;
}

// A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
qint64 StatusKiB(qint64 pid, const QByteArray& field) {
    for (const QByteArray& line : ReadAll(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

int OpenDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// A non-blocking TCP connection to 127.0.0.1:port under way; -1 on failure.
int ConnectTo(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One hostile client, in a thread of its own. It keeps its connections until
// the server closes them or it is stopped.
class HostileClient {
public:
    enum Kind { EndlessHeader, SlowBytes, IdleConnections, Garbage };

    HostileClient(Kind kind, quint16 port) : What(kind), Port(port) {
        Thread = std::thread([this] { Run(); });
    }
    ~HostileClient() { Stop(); }
    void Stop() {
        Stopping = true;
        if (Thread.joinable())
            Thread.join();
    }

    // Every connection is made and has had what the client meant to send
    // before the server could close it.
    std::atomic<bool> underWay{false};
    // The server closed every connection.
    std::atomic<bool> allClosed{false};
    std::atomic<qint64> bytesSent{0};
    std::atomic<int> connected{0};
    std::atomic<int> closedByServer{0};

private:
    struct Connection {
        int fd = -1;
        bool made = false;
        bool closed = false;
        QByteArray toSend; // what is left of it
    };

    void Run() {
        std::vector<Connection> connections(What == IdleConnections ? 500
                                            : What == Garbage       ? 4
                                                                    : 1);
        std::mt19937 random(17);
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            if (What == IdleConnections)
                continue; // opened below, a batch at a time
            c.fd = ConnectTo(Port);
            if (What == Garbage) {
                // Random bytes; a TLS handshake; a request line followed by
                // binary; NUL bytes.
                static const char* const starts[] = {"",
                                                     "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03",
                                                     "GET /metrics HTTP/1.1\r\n", ""};
                c.toSend = starts[i];
                while (c.toSend.size() < 4096)
                    c.toSend += i == 3 ? '\0' : char(random() & 0xff);
            }
        }
        size_t opened = What == IdleConnections ? 0 : connections.size();
        const QByteArray headerStart = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ";
        const qint64 headerBytes = 64 << 20;
        if (What == EndlessHeader)
            connections[0].toSend = headerStart;
        if (What == SlowBytes)
            connections[0].toSend =
                "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaa";
        QElapsedTimer sinceSlowByte;

        while (!Stopping) {
            // Idle connections come 25 at a time, the next batch once the
            // kernel has made the last: a burst of hundreds would overflow the
            // listening socket's queue, which says nothing about the server.
            if (opened < connections.size() &&
                std::all_of(connections.begin(), connections.begin() + opened,
                            [](const Connection& c) { return c.made || c.closed; })) {
                for (size_t end = qMin(opened + 25, connections.size()); opened < end; ++opened)
                    connections[opened].fd = ConnectTo(Port);
            }
            std::vector<pollfd> polled;
            for (const Connection& c : connections) {
                // The slow client is paced by the poll's time-out, not by
                // room to write.
                const bool write = !c.made || (Sending(c) && What != SlowBytes);
                if (c.fd >= 0 && !c.closed)
                    polled.push_back({c.fd, short(POLLIN | (write ? POLLOUT : 0)), 0});
            }
            if (polled.empty() && opened == connections.size())
                break;
            ::poll(polled.data(), polled.size(), 50);
            size_t p = 0;
            for (Connection& c : connections) {
                if (c.fd < 0 || c.closed)
                    continue;
                const short events = polled[p++].revents;
                if (!c.made && events) {
                    int error = 0;
                    socklen_t size = sizeof error;
                    ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                    if (error == ECONNREFUSED || error == ETIMEDOUT)
                        continue;
                    c.made = true;
                    ++connected;
                }
                if (events & (POLLIN | POLLHUP | POLLERR)) {
                    char buffer[4096];
                    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                        c.closed = true;
                        ++closedByServer;
                        continue;
                    }
                }
                if (!c.made)
                    continue;
                if (What == EndlessHeader && c.toSend.isEmpty() && bytesSent < headerBytes)
                    c.toSend = QByteArray(64 * 1024, 'a');
                if (What == SlowBytes) {
                    // One byte a second.
                    if (c.toSend.isEmpty() ||
                        (sinceSlowByte.isValid() && sinceSlowByte.elapsed() < 1000))
                        continue;
                    Send(c, 1);
                    sinceSlowByte.start();
                    continue;
                }
                if (!c.toSend.isEmpty())
                    Send(c, c.toSend.size());
            }
            bool allMade = true, allDone = true, allGone = true;
            for (const Connection& c : connections) {
                allMade = allMade && c.made;
                allDone = allDone && (c.closed || (c.made && !Sending(c)));
                allGone = allGone && c.closed;
            }
            if (What == EndlessHeader)
                allDone = connections[0].closed || bytesSent >= (1 << 20);
            if (What == SlowBytes)
                allDone = connections[0].closed || bytesSent >= 3;
            underWay = underWay || (allMade && allDone);
            allClosed = allGone;
        }
        for (Connection& c : connections)
            if (c.fd >= 0)
                ::close(c.fd);
    }

    bool Sending(const Connection& c) const { return !c.toSend.isEmpty(); }

    void Send(Connection& c, qsizetype count) {
        const ssize_t n = ::send(c.fd, c.toSend.constData(), size_t(count), MSG_NOSIGNAL);
        if (n > 0) {
            c.toSend.remove(0, n);
            bytesSent += n;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            c.closed = true;
            ++closedByServer;
        }
    }

    const Kind What;
    const quint16 Port;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// The monitor, its standard output thrown away and its standard error kept.
struct Monitor {
    Monitor(const QStringList& arguments, const QString& errorFile) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(errorFile);
        process.setChildProcessModifier([] {
            const rlimit limit{MonitorDescriptors, MonitorDescriptors};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(126);
        });
        process.start(QStringLiteral(MONITOR_EXECUTABLE), arguments);
    }
    ChildProcess process;
};

} // namespace

class TestMonitor : public QObject {
    Q_OBJECT
private slots:
    void refusals_data();
    void refusals();
    void ipv6EndpointAndDestination();
    void hostileClient_data();
    void hostileClient();
};

void TestMonitor::refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // the start of the one line on standard error
    QTest::newRow("--metrics with an empty value")
        << QStringList{"--metrics", "", "127.0.0.1"}
        << "tarvelo-monitor: --metrics needs an ADDRESS:PORT";
    QTest::newRow("--metrics= with nothing") << QStringList{"--metrics=", "127.0.0.1"}
                                             << "tarvelo-monitor: --metrics needs an ADDRESS:PORT";
    QTest::newRow("-m with an empty value")
        << QStringList{"-m", "", "127.0.0.1"} << "tarvelo-monitor: --metrics needs an ADDRESS:PORT";
    QTest::newRow("--record with an empty value")
        << QStringList{"--record", "", "127.0.0.1"} << "tarvelo-monitor: --record needs a PATH";
    QTest::newRow("--record= with nothing")
        << QStringList{"--record=", "127.0.0.1"} << "tarvelo-monitor: --record needs a PATH";
    QTest::newRow("--metrics without a port") << QStringList{"--metrics", "127.0.0.1", "127.0.0.1"}
                                              << "tarvelo-monitor: --metrics 127.0.0.1: ";
    QTest::newRow("--metrics with a host name")
        << QStringList{"--metrics", "localhost:9101", "127.0.0.1"}
        << "tarvelo-monitor: --metrics localhost:9101: ";
}

// Refused like any other bad command line: exit status 2, one line on
// standard error, nothing on standard output, no file written.
void TestMonitor::refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(MONITOR_EXECUTABLE), arguments);
    const bool finished = p.waitForFinished(20000);
    if (!finished)
        p.kill();
    QVERIFY2(finished, "the monitor started its test");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    const QList<QByteArray> lines = p.readAllStandardError().split('\n');
    QCOMPARE(lines.size(), 2); // one line and its end
    QVERIFY2(lines[0].startsWith(error.toLocal8Bit()), lines[0].constData());
    QVERIFY(QDir(home.path()).isEmpty());
}

// `--metrics [::1]:PORT` listens on IPv6 loopback alone, and an IPv6
// destination's text is the `destination` label of every series.
void TestMonitor::ipv6EndpointAndDestination() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString errors = folder.filePath(QStringLiteral("stderr.txt"));
    const quint16 port = FreeLoopbackPort();
    QVERIFY(port != 0);
    Monitor monitor({QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--metrics"),
                     QStringLiteral("[::1]:%1").arg(port), QStringLiteral("--log"),
                     folder.filePath(QStringLiteral("monitor.TXT")), QStringLiteral("::1")},
                    errors);
    QVERIFY2(monitor.process.waitForStarted(30000), qPrintable(monitor.process.errorString()));
    const QUrl url(QStringLiteral("http://[::1]:%1/metrics").arg(port));
    HttpAnswer answer;
    auto replied = [&] {
        answer = HttpFetcher().Fetch("GET", url, 20000);
        return answer.status == 200 &&
               answer.body.contains("\ntarvelo_ping_responses_total{destination=\"::1\"} ");
    };
    QTRY_VERIFY2_WITH_TIMEOUT(replied(),
                              qPrintable(answer.error + QString::fromUtf8(answer.body) +
                                         QString::fromLocal8Bit(ReadAll(errors))),
                              30000);
    QVERIFY2(answer.body.contains("\ntarvelo_up{destination=\"::1\"} 1\n"),
             answer.body.constData());
    // Every series with a destination names ::1.
    const QRegularExpression label(QStringLiteral("destination=\"([^\"]*)\""));
    for (auto it = label.globalMatch(QString::fromUtf8(answer.body)); it.hasNext();)
        QCOMPARE(it.next().captured(1), QStringLiteral("::1"));
    // Nothing listens on IPv4 loopback.
    const HttpAnswer v4 = HttpFetcher().Fetch(
        "GET", QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port)), 5000);
    QCOMPARE(v4.status, 0);
    monitor.process.Signal(SIGTERM);
    QVERIFY(monitor.process.waitForFinished(30000));
    QCOMPARE(monitor.process.exitCode(), 0);
}

void TestMonitor::hostileClient_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("header line without end (64 MiB)") << int(HostileClient::EndlessHeader);
    QTest::newRow("a byte a second") << int(HostileClient::SlowBytes);
    QTest::newRow("500 idle connections") << int(HostileClient::IdleConnections);
    QTest::newRow("garbage") << int(HostileClient::Garbage);
}

void TestMonitor::hostileClient() {
    QFETCH(int, kind);
    TARVELO_SKIP_UNLESS_ISOLATED();
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("monitor.TXT"));
    const QString record = folder.filePath(QStringLiteral("pings.csv"));
    const QString errors = folder.filePath(QStringLiteral("stderr.txt"));
    const quint16 port = FreeLoopbackPort();
    QVERIFY(port != 0);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port));

    Monitor monitor({QStringLiteral("--delay"), QStringLiteral("1"), QStringLiteral("--timeout"),
                     QStringLiteral(".5"), QStringLiteral("--metrics"),
                     QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--log"), log,
                     QStringLiteral("--record"), record, QStringLiteral("127.0.0.1")},
                    errors);
    QVERIFY2(monitor.process.waitForStarted(30000), qPrintable(monitor.process.errorString()));
    const qint64 pid = monitor.process.processId();
    QTRY_VERIFY_WITH_TIMEOUT(Ticks(record).size() >= 2, 30000);
    // A scrape before, on a connection of its own as the one during the attack.
    QElapsedTimer scrapeTime;
    scrapeTime.start();
    QCOMPARE(HttpFetcher().Fetch("GET", url, 20000).status, 200);
    const double quietScrapeMs = scrapeTime.nsecsElapsed() / 1e6;

    const qint64 rssBefore = StatusKiB(pid, "VmRSS");
    const int descriptorsBefore = OpenDescriptors(pid);
    const qsizetype ticksBefore = Ticks(record).size();
    int mostDescriptors = descriptorsBefore;
    auto sample = [&] {
        mostDescriptors = qMax(mostDescriptors, OpenDescriptors(pid));
    };

    // Without SYN cookies a connection the listening socket has no room for
    // is tried again by the client's kernel, never left made on the client's
    // side alone; so every connection made reaches the server.
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("tcp_syncookies", "0", why), why.c_str());
    HostileClient client(HostileClient::Kind(kind), port);
    const bool underWay = QTest::qWaitFor(
        [&] {
            sample();
            return client.underWay.load();
        },
        60000);
    // A scrape meanwhile, on a connection of its own.
    HttpFetcher newcomer;
    scrapeTime.start();
    const HttpAnswer scrape = newcomer.Fetch("GET", url, 20000);
    const double scrapeMs = scrapeTime.nsecsElapsed() / 1e6;
    // The server closes every hostile connection, and three ticks at least
    // fall in the attack.
    const bool closed = QTest::qWaitFor(
        [&] {
            sample();
            return client.allClosed && Ticks(record).size() >= ticksBefore + 3;
        },
        60000);
    sample();
    const qint64 peak = StatusKiB(pid, "VmHWM");
    const qint64 rssAfter = StatusKiB(pid, "VmRSS");
    client.Stop();

    ::kill(pid_t(pid), SIGTERM);
    QVERIFY(monitor.process.waitForFinished(30000));
    const QList<QDateTime> ticks = Ticks(record);
    qint64 worstSpacing = 0;
    for (qsizetype i = ticksBefore; i < ticks.size(); ++i)
        worstSpacing = qMax(worstSpacing, ticks[i - 1].msecsTo(ticks[i]));
    qInfo("memory %lld KiB before, peak %lld KiB, %lld KiB after; worst tick spacing %lld ms "
          "over %lld ticks; scrape %.1f ms (%.1f ms before); descriptors %d before, at most %d; "
          "%lld bytes "
          "sent, %d of %d connections closed by the server",
          rssBefore, peak, rssAfter, worstSpacing, ticks.size() - ticksBefore, scrapeMs,
          quietScrapeMs, descriptorsBefore, mostDescriptors, qint64(client.bytesSent),
          int(client.closedByServer), int(client.connected));

    QVERIFY2(underWay, "the hostile client could not make its connections");
    QVERIFY2(scrape.status == 200, qPrintable(scrape.error));
    QVERIFY2(closed, "the server left hostile connections open");
    QVERIFY2(peak - rssBefore < MemoryAllowanceKiB, "resident memory grew beyond the bound");
    QVERIFY2(mostDescriptors <= descriptorsBefore + MaxConnections + 1,
             "the server held more connections open than its cap");
    // The tick spacing is 1 s; a busy machine may delay one, a stalled loop
    // would delay them by seconds.
    QVERIFY2(worstSpacing < 3000, "the ticks stalled");

    // The log is complete: its summary counts every ping of the record.
    QCOMPARE(monitor.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.process.exitCode(), 0);
    const QString text = QString::fromLocal8Bit(ReadAll(log));
    const LogSummary summary = ReadSummary(text.toLocal8Bit());
    QVERIFY2(summary.found, qPrintable(text));
    QCOMPARE(qint64(summary.attempts), qint64(ticks.size()));
    // Nothing to say on standard error, not even a warning from Qt.
    QCOMPARE(ReadAll(errors), QByteArray());
}

TARVELO_ISOLATED_TEST_MAIN(TestMonitor, QCoreApplication, Isolation::Network)

#include "tst_monitor.moc"
