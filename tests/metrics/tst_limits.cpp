// The metrics server's bounds on its clients, with small limits, over
// loopback inside a private network namespace: which connection makes room
// for a new one, new connections waiting while every one is in the middle of
// a request, the size of a request, and the deadlines for a request and for
// the wait between requests.
//
// Server and clients share this thread. A client's bytes are in the
// server's socket once write() and flush() have returned, so a few turns of
// the event loop are enough for the server to have taken them: no test waits
// for a clock to decide what the server has seen.

#include "isolation.h"
#include "metrics_server.h"
#include "namespaces.h"

#include <QTcpSocket>
#include <QtTest>

#include <memory>

using tarvelo::MetricsServer;
using tarvelo::ServerLimits;
using namespace std::chrono_literals;

namespace {

const QByteArray Request = "GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n";

// Lets the server take what the clients have written and answer it.
void Turns() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// One connection to the server, read by the event loop.
struct Client {
    explicit Client(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    bool Connected() {
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               20000);
    }
    void Send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    bool Closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
    // Whole answers received so far (their bodies are short texts).
    int Answers() const { return int(received.count("HTTP/1.1 ")); }
    // Sends a request and waits for its answer.
    bool Get() {
        const int before = Answers();
        Send(Request);
        return QTest::qWaitFor([&] { return Answers() > before && received.endsWith("\n"); },
                               20000);
    }

    QTcpSocket socket;
    QByteArray received;
};

ServerLimits Limits(int connections, std::chrono::milliseconds requestTime,
                    std::chrono::milliseconds idleTime, qint64 requestBytes = 8192) {
    ServerLimits limits;
    limits.maxConnections = connections;
    limits.requestTime = requestTime;
    limits.idleTime = idleTime;
    limits.maxRequestBytes = requestBytes;
    return limits;
}

} // namespace

class TestLimits : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { Server.reset(); }
    void longestWaitingMakesRoom();
    void newConnectionsWaitWhileAllAreBusy();
    void requestSize_data();
    void requestSize();
    void deadlines_data();
    void deadlines();

private:
    bool Start(const ServerLimits& limits);
    std::unique_ptr<MetricsServer> Server;
};

void TestLimits::init() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

bool TestLimits::Start(const ServerLimits& limits) {
    Server = std::make_unique<MetricsServer>(QStringLiteral("h"), limits);
    QString why;
    if (!Server->Listen(QStringLiteral("127.0.0.1:0"), why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    return true;
}

// With two connections at most, a third closes the one that has waited
// longest for a request: a kept connection waits from its last answer on, so
// the one that connected first but was answered since stays.
void TestLimits::longestWaitingMakesRoom() {
    QVERIFY(Start(Limits(2, 10min, 10min)));
    Client a(Server->Port());
    QVERIFY(a.Connected());
    Client b(Server->Port());
    QVERIFY(b.Connected());
    QVERIFY(a.Get());

    Client c(Server->Port());
    QVERIFY(c.Connected());
    QTRY_VERIFY_WITH_TIMEOUT(b.Closed(), 20000);
    QVERIFY(!a.Closed());
    QVERIFY(a.Get()); // a has waited less than c now

    Client d(Server->Port());
    QVERIFY(d.Connected());
    QTRY_VERIFY_WITH_TIMEOUT(c.Closed(), 20000);
    QVERIFY(a.Get());
    QVERIFY(d.Get());
    QCOMPARE(b.Answers(), 0);
    QCOMPARE(c.Answers(), 0);
}

// Two connections in the middle of a request are never cut short for a third:
// it waits in the kernel's queue, its request unanswered, until one of them
// has had its answer and so makes room.
void TestLimits::newConnectionsWaitWhileAllAreBusy() {
    QVERIFY(Start(Limits(2, 10min, 10min)));
    Client a(Server->Port());
    Client b(Server->Port());
    QVERIFY(a.Connected() && b.Connected());
    a.Send("GET /metrics HTTP/1.1\r\n");
    b.Send("GET /metrics HTTP/1.1\r\n");
    Turns();

    Client c(Server->Port());
    QVERIFY(c.Connected()); // by the kernel, on the server's behalf
    c.Send(Request);
    Turns();
    QCOMPARE(c.Answers(), 0);
    QVERIFY(!a.Closed() && !b.Closed());

    a.Send("Host: t\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(c.Answers() == 1, 20000);
    QCOMPARE(a.Answers(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(a.Closed(), 20000); // made room, having waited longest
    QVERIFY(!b.Closed());
    QCOMPARE(b.Answers(), 0);
}

void TestLimits::requestSize_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("answered");
    // The limit is 1024 bytes.
    const QByteArray head = "GET /metrics HTTP/1.1\r\nHost: t\r\nX-Fill: ";
    auto padded = [&head](int size) {
        return head + QByteArray(size - head.size() - 4, 'x') + "\r\n\r\n";
    };
    QTest::newRow("at the limit") << padded(1024) << true;
    QTest::newRow("one byte over") << padded(1025) << false;
    QTest::newRow("header line without end") << head + QByteArray(1 << 20, 'x') << false;
    QTest::newRow("body") << "POST /metrics HTTP/1.1\r\nHost: t\r\nContent-Length: 2000\r\n\r\n" +
                                 QByteArray(2000, 'b')
                          << false;
    QTest::newRow("many requests at once") << Request.repeated(1024 / Request.size() + 1) << false;
    QTest::newRow("many requests, one at a time") << QByteArray() << true;
}

// A request that goes beyond the limit is never answered, its connection is
// closed; within the limit, every request is answered, however many the
// connection sends one after another.
void TestLimits::requestSize() {
    QFETCH(QByteArray, request);
    QFETCH(bool, answered);
    QVERIFY(Start(Limits(4, 10min, 10min, 1024)));
    Client client(Server->Port());
    QVERIFY(client.Connected());
    if (request.isEmpty()) {
        for (int i = 0; i < 40; ++i)
            QVERIFY2(client.Get(), qPrintable(QStringLiteral("request %1").arg(i)));
        return;
    }
    client.Send(request);
    if (answered) {
        QTRY_VERIFY_WITH_TIMEOUT(client.Answers() == 1 && client.received.endsWith("\n"), 20000);
        QVERIFY(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
        QVERIFY(client.Get()); // the connection is kept
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 20000);
        QCOMPARE(client.Answers(), 0);
    }
    // Either way the server goes on.
    Client next(Server->Port());
    QVERIFY(next.Connected());
    QVERIFY(next.Get());
}

void TestLimits::deadlines_data() {
    QTest::addColumn<int>("requestMs");
    QTest::addColumn<int>("idleMs");
    QTest::addColumn<int>("answersFirst"); // requests answered before the silence
    QTest::addColumn<QByteArray>("then");  // sent after them, then a byte every 50 ms
    // Each time the other deadline is far off, so that only the one meant can
    // close the connection. Where a first request must be answered within the
    // request time, it has two seconds, plenty on a busy machine.
    const int hour = 3600000;
    QTest::newRow("new connection, silent") << 300 << hour << 0 << QByteArray();
    QTest::newRow("new connection, a byte at a time")
        << 300 << hour << 0 << QByteArray("GET /metrics HTTP/1.1\r\nX: ");
    QTest::newRow("kept connection, silent") << hour << 300 << 1 << QByteArray();
    QTest::newRow("kept connection, next request a byte at a time")
        << 2000 << hour << 1 << QByteArray("GET /metrics HTTP/1.1\r\nX: ");
}

// A connection that has not sent a whole request within the request time,
// counted from its opening or from the first byte after an answer, is closed,
// however busily it trickles bytes; a kept one that sends nothing is closed
// after the idle time.
void TestLimits::deadlines() {
    QFETCH(int, requestMs);
    QFETCH(int, idleMs);
    QFETCH(int, answersFirst);
    QFETCH(QByteArray, then);
    QVERIFY(
        Start(Limits(4, std::chrono::milliseconds(requestMs), std::chrono::milliseconds(idleMs))));
    Client client(Server->Port());
    QVERIFY(client.Connected());
    for (int i = 0; i < answersFirst; ++i)
        QVERIFY(client.Get());
    QTimer trickle;
    if (!then.isEmpty()) {
        client.Send(then);
        QObject::connect(&trickle, &QTimer::timeout, [&client] {
            if (!client.Closed())
                client.Send("x");
        });
        trickle.start(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(client.Closed(), 30000);
    QCOMPARE(client.Answers(), answersFirst);
}

TARVELO_ISOLATED_TEST_MAIN(TestLimits, QCoreApplication, Isolation::Network)

#include "tst_limits.moc"
