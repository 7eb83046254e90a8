// The metrics over HTTP on loopback, inside a private network namespace:
// the listen address as typed, GET /metrics with its media type and the
// figures of the moment, HEAD with the same headers and no body, and the
// answers to other paths and methods.

#include "http_fetch.h"
#include "isolation.h"
#include "listen_address.h"
#include "metrics_server.h"
#include "namespaces.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QtTest>

using tarvelo::MetricsServer;
using tarvelo::test::HttpAnswer;
using tarvelo::test::HttpFetcher;

namespace {

// The port is known only once the server listens, since the tests let the system choose it. The
// path may bring its own query, as in "/metrics?x=1".
QUrl Url(quint16 port, const QString& pathAndQuery) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(pathAndQuery));
}

} // namespace

// init() runs before each test function and each of its rows. Each test that needs a server makes
// its own on a port the system picks, so the tests do not depend on their order.
class TestHttp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void listenAddress_data();
    void listenAddress();
    void listenFailures_data();
    void listenFailures();
    void scrape();
    void head();
    void otherRequests_data();
    void otherRequests();
};

void TestHttp::init() {
    const QString name = QString::fromLatin1(QTest::currentTestFunction());
    // listenAddress() only parses text and opens no socket, so it runs without isolation too. The
    // name is compared as a string and has to follow if the function is renamed.
    if (name != QLatin1String("listenAddress"))
        TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestHttp::listenAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: refused
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason"); // part of the reason when refused

    QTest::newRow("loopback") << "127.0.0.1:9101"
                              << "127.0.0.1" << 9101 << "";
    // Port 0 is a valid answer of the parser. Listen() turns it into a free port, which Port()
    // then tells; the other tests rely on that.
    QTest::newRow("any free port") << "127.0.0.1:0"
                                   << "127.0.0.1" << 0 << "";
    QTest::newRow("all interfaces") << "0.0.0.0:65535"
                                    << "0.0.0.0" << 65535 << "";
    QTest::newRow("IPv6 in brackets") << "[::1]:9101"
                                      << "::1" << 9101 << "";
    QTest::newRow("no port") << "127.0.0.1"
                             << "" << 0 << "no port";
    QTest::newRow("empty port") << "127.0.0.1:"
                                << "" << 0 << "is not a port";
    // 65536 is one more than a quint16 holds and would wrap to 0, the free-port request, if it
    // were cut down instead of refused.
    QTest::newRow("port too big") << "127.0.0.1:65536"
                                  << "" << 0 << "is not a port";
    QTest::newRow("port with sign") << "127.0.0.1:+80"
                                    << "" << 0 << "is not a port";
    QTest::newRow("port with letters") << "127.0.0.1:80x"
                                       << "" << 0 << "is not a port";
    // A missing address is refused; it must not quietly mean all interfaces.
    QTest::newRow("no address") << ":9101"
                                << "" << 0 << "names no address";
    QTest::newRow("host name") << "localhost:9101"
                               << "" << 0 << "not a dotted IPv4 address";
    // Classic address parsers read this as 127.0.0.1. Here four octets are required, so that the
    // address is the one typed.
    QTest::newRow("short form") << "127.1:9101"
                                << "" << 0 << "not a dotted IPv4 address";
    // Some parsers read 010 as octal, which is 8, others as 10. Refusing it avoids the choice.
    QTest::newRow("leading zero") << "127.0.0.010:9101"
                                  << "" << 0 << "not a dotted IPv4 address";
    QTest::newRow("octet too big") << "127.0.0.256:9101"
                                   << "" << 0 << "not a dotted IPv4 address";
    // This text is an IPv6 address as a whole, so without brackets nothing tells where the address
    // ends and the port begins.
    QTest::newRow("IPv6 without brackets") << "::1:9101"
                                           << "" << 0 << "not a dotted IPv4 address";
    QTest::newRow("IPv4 in brackets") << "[127.0.0.1]:9101"
                                      << "" << 0 << "is not an IPv6 address";
    QTest::newRow("empty") << ""
                           << "" << 0 << "no port";
}

void TestHttp::listenAddress() {
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, reason);
    QHostAddress parsed;
    // Starts at 1 so that an expected port of 0 shows that the parser has written it.
    quint16 parsedPort = 1;
    QString why;
    const bool ok = tarvelo::ParseListenAddress(text, parsed, parsedPort, why);
    if (address.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(why.contains(reason), qPrintable(why));
        // The reason has to fit on a single line.
        QVERIFY(!why.contains(QLatin1Char('\n')));
    } else {
        QVERIFY2(ok, qPrintable(why));
        // Compared as addresses, not as text, so the spelling of an IPv6 address does not matter.
        QCOMPARE(parsed, QHostAddress(address));
        QCOMPARE(int(parsedPort), port);
    }
}

// The port of the holding server goes in place of %1. In the last row it lands behind letters, as
// in "port40000", and the text fails in the parser before any socket is opened.
void TestHttp::listenFailures_data() {
    QTest::addColumn<QString>("text"); // %1: a port another server holds
    QTest::addColumn<QString>("reason");
    QTest::newRow("port in use") << "127.0.0.1:%1"
                                 << "cannot listen on 127.0.0.1:";
    QTest::newRow("address not on this machine") << "10.11.12.13:%1"
                                                 << "cannot listen on 10.";
    QTest::newRow("bad text") << "127.0.0.1:port%1"
                              << "is not a port";
}

// The first server keeps a port busy for the whole test. The second must fail with a reason, keep
// port 0, then listen elsewhere, and after that refuse another call.
void TestHttp::listenFailures() {
    QFETCH(QString, text);
    QFETCH(QString, reason);
    MetricsServer holder(QStringLiteral("h"));
    QString why;
    QVERIFY2(holder.Listen(QStringLiteral("127.0.0.1:0"), why), qPrintable(why));
    QVERIFY(holder.Port() != 0);

    MetricsServer server(QStringLiteral("h"));
    QVERIFY(!server.Listen(text.arg(holder.Port()), why));
    QVERIFY2(why.contains(reason), qPrintable(why));
    QCOMPARE(server.Port(), quint16(0));
    // Refused, it can still listen elsewhere; then once only.
    QVERIFY2(server.Listen(QStringLiteral("127.0.0.1:0"), why), qPrintable(why));
    QVERIFY(server.Port() != 0 && server.Port() != holder.Port());
    // Port 0 could be served at any time, so this refusal can come only from the server listening
    // already.
    QVERIFY(!server.Listen(QStringLiteral("127.0.0.1:0"), why));
    QVERIFY2(why.contains(QLatin1String("already")), qPrintable(why));
}

void TestHttp::scrape() {
    MetricsServer server(QStringLiteral("127.0.0.1"));
    // Counts the signal from before the first request, so the totals below cover the whole test.
    QSignalSpy scraped(&server, &MetricsServer::Scraped);
    QString why;
    QVERIFY2(server.Listen(QStringLiteral("127.0.0.1:0"), why), qPrintable(why));
    HttpFetcher http;

    // Before the start: the metadata alone.
    HttpAnswer answer = http.Fetch("GET", Url(server.Port(), QStringLiteral("/metrics")));
    QVERIFY2(answer.status == 200, qPrintable(answer.error));
    QCOMPARE(answer.contentType, QByteArray("text/plain; version=0.0.4; charset=utf-8"));
    // Comparing with a fresh Exposition() works because the figures change only through the calls
    // made here, and none comes between the answer and the comparison.
    QCOMPARE(answer.body, server.Exposition());
    QVERIFY(!answer.body.contains("tarvelo_up{"));
    // An answer with metadata alone is a scrape like any other.
    QCOMPARE(scraped.count(), 1);

    // Each scrape shows the figures of its moment (the connection is kept).
    server.TestStarted(QDateTime::fromMSecsSinceEpoch(1797198802104, Qt::UTC));
    // One reply and the three failures below make the four attempts expected in the answer.
    server.PingOutcome(true, 0, 180);
    for (int i = 0; i < 3; ++i)
        server.PingOutcome(false, 11010, -1);
    server.OutageDeclared();
    answer = http.Fetch("GET", Url(server.Port(), QStringLiteral("/metrics")));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, server.Exposition());
    QVERIFY2(answer.body.contains("\ntarvelo_up{destination=\"127.0.0.1\"} 0\n"),
             answer.body.constData());
    QVERIFY(answer.body.contains("\ntarvelo_ping_attempts_total{destination=\"127.0.0.1\"} 4\n"));

    // The reply and Reconnected() end the outage: the up figure returns to 1 and 3.5 seconds are
    // added to the down time.
    server.PingOutcome(true, 0, 240);
    server.Reconnected(3.5);
    // The query is not part of the path that is matched, so this is still /metrics.
    answer = http.Fetch("GET", Url(server.Port(), QStringLiteral("/metrics?x=1")));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, server.Exposition());
    QVERIFY(answer.body.contains("\ntarvelo_up{destination=\"127.0.0.1\"} 1\n"));
    QVERIFY(answer.body.contains("\ntarvelo_down_seconds_total{destination=\"127.0.0.1\"} 3.5\n"));
    QCOMPARE(scraped.count(), 3);
}

// HEAD answers with the headers of GET, Content-Length included, and not one
// byte of body: the answer to a GET sent right behind it on the same
// connection follows the blank line at once.
void TestHttp::head() {
    MetricsServer server(QStringLiteral("h"));
    server.TestStarted(QDateTime::currentDateTimeUtc());
    QSignalSpy scraped(&server, &MetricsServer::Scraped);
    QString why;
    QVERIFY2(server.Listen(QStringLiteral("127.0.0.1:0"), why), qPrintable(why));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.Port());
    QVERIFY(client.waitForConnected(10000));
    // Both requests go out in one write on a plain socket, because an HTTP client would hide the
    // very bytes that matter here.
    client.write("HEAD /metrics HTTP/1.1\r\nHost: t\r\n\r\n"
                 "GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n");
    const QByteArray body = server.Exposition();
    QByteArray received;
    // The condition is evaluated again and again, and each time adds what has arrived since. The
    // HEAD answer cannot end it early, as it stops at the blank line and the awaited text is the
    // body of the GET.
    QTRY_VERIFY_WITH_TIMEOUT((received += client.readAll()).endsWith(body), 20000);

    const QByteArray headers = "HTTP/1.1 200 OK\r\n"
                               "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n";
    // An exact comparison: a body byte after HEAD, a different length or an additional header
    // would all fail.
    QCOMPARE(received, headers + headers + body);
    // HEAD is no scrape.
    QCOMPARE(scraped.count(), 1);
}

// The path is matched exactly, with case and without a trailing slash, and it is judged before the
// method: POST to /metrics gives 405, POST to another path 404.
void TestHttp::otherRequests_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("root") << QByteArray("GET") << "/" << 404;
    QTest::newRow("trailing slash") << QByteArray("GET") << "/metrics/" << 404;
    QTest::newRow("below") << QByteArray("GET") << "/metrics/x" << 404;
    QTest::newRow("prefix") << QByteArray("GET") << "/metric" << 404;
    QTest::newRow("longer") << QByteArray("GET") << "/metricsx" << 404;
    QTest::newRow("other case") << QByteArray("GET") << "/Metrics" << 404;
    QTest::newRow("POST") << QByteArray("POST") << "/metrics" << 405;
    QTest::newRow("PUT") << QByteArray("PUT") << "/metrics" << 405;
    QTest::newRow("DELETE") << QByteArray("DELETE") << "/metrics" << 405;
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS") << "/metrics" << 405;
    QTest::newRow("POST elsewhere") << QByteArray("POST") << "/other" << 404;
    QTest::newRow("HEAD elsewhere") << QByteArray("HEAD") << "/other" << 404;
}

void TestHttp::otherRequests() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    MetricsServer server(QStringLiteral("h"));
    // With the test started there are samples to give away, so the check that the body has no
    // "tarvelo_" means something.
    server.TestStarted(QDateTime::currentDateTimeUtc());
    QSignalSpy scraped(&server, &MetricsServer::Scraped);
    QString why;
    QVERIFY2(server.Listen(QStringLiteral("127.0.0.1:0"), why), qPrintable(why));
    HttpFetcher http;
    const HttpAnswer answer = http.Fetch(method, Url(server.Port(), path));
    QVERIFY2(answer.status == status, qPrintable(QString::number(answer.status) + answer.error));
    QVERIFY(!answer.body.contains("tarvelo_"));
    // HTTP requires a 405 answer to name the permitted methods in its Allow header.
    if (status == 405)
        QCOMPARE(answer.allow, QByteArray("GET, HEAD"));
    QCOMPARE(scraped.count(), 0);
    // The connection is still good for a scrape after it.
    QCOMPARE(http.Fetch("GET", Url(server.Port(), QStringLiteral("/metrics"))).status, 200);
    QCOMPARE(scraped.count(), 1);
}

TARVELO_ISOLATED_TEST_MAIN(TestHttp, QCoreApplication, Isolation::Network)

#include "tst_http.moc"
