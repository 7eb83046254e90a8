/*
 * Serves the figures of ping tests as a Prometheus page over HTTP. The monitor's calls change the
 * TestMetrics objects held in Tests, and a request for /metrics turns them into text at that
 * moment, so no page is kept between scrapes. The constructor installs the routes, but requests
 * can come in only after Listen has opened a port and bound it to Http. Handlers and setters share
 * Tests, Config and AsleepUs without a lock, which relies on both running on the same thread.
 */
#include "metrics_server.h"

#include "bounded_tcp_server.h"
#include "listen_address.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>

#include <algorithm>

namespace tarvelo {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// One answer with its length; the body left out for HEAD, whose answer is
// the headers GET would have.
void Answer(QHttpServerResponder& responder, const QHttpServerRequest& request, StatusCode status,
            const QByteArray& contentType, const QByteArray& body,
            const QByteArray& allow = QByteArray()) {
    responder.writeStatusLine(status);
    responder.writeHeader(QByteArrayLiteral("Content-Type"), contentType);
    // Taken from the full body even for HEAD: a 300-byte page gives 300, though no body follows.
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    if (!allow.isEmpty())
        responder.writeHeader(QByteArrayLiteral("Allow"), allow);
    responder.writeBody(request.method() == QHttpServerRequest::Method::Head ? QByteArray() : body);
}

const QByteArray TextType = QByteArrayLiteral("text/plain; charset=utf-8");

} // namespace

MetricsServer::MetricsServer(const QString& destination, QObject* parent)
    : MetricsServer(destination, ServerLimits(), parent) {}

MetricsServer::MetricsServer(const QString& destination, const ServerLimits& limits,
                             QObject* parent)
    : MetricsServer(limits, parent) {
    AddDestination(destination);
}

// The other constructors delegate to this one, so the routes are installed exactly once.
MetricsServer::MetricsServer(const ServerLimits& limits, QObject* parent)
    : QObject(parent), Limits(limits), Http(new QHttpServer(this)) {
    Http->route(QStringLiteral("/metrics"), [this](const QHttpServerRequest& request,
                                                   QHttpServerResponder&& responder) {
        // Runs from the event loop: nothing may be thrown out of here.
        try {
            switch (request.method()) {
            case QHttpServerRequest::Method::Get:
                // The page is built before Answer writes the status line, so an exception while
                // building it leaves no half-written answer.
                Answer(responder, request, StatusCode::Ok, ContentType, Exposition());
                emit Scraped();
                break;
            case QHttpServerRequest::Method::Head:
                Answer(responder, request, StatusCode::Ok, ContentType, Exposition());
                break;
            default:
                Answer(responder, request, StatusCode::MethodNotAllowed, TextType,
                       QByteArrayLiteral("Method Not Allowed\n"), QByteArrayLiteral("GET, HEAD"));
                break;
            }
        } catch (...) {
            // Left unanswered, the connection is closed at its deadline.
        }
    });
    Http->setMissingHandler(
        [](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            try {
                Answer(responder, request, StatusCode::NotFound, TextType,
                       QByteArrayLiteral("Not Found\n"));
            } catch (...) {
            }
        });
}

// Tests is destroyed with the members, before the QObject base deletes its child Http.
MetricsServer::~MetricsServer() = default;

bool MetricsServer::Listen(const QString& addressPort, QString& why) {
    // Tcp is set only on success, so a failed Listen may be tried again.
    if (Tcp) {
        why = QStringLiteral("the metrics server listens already");
        return false;
    }
    QHostAddress address;
    quint16 port = 0;
    if (!ParseListenAddress(addressPort, address, port, why))
        return false;
    auto* tcp = new BoundedTcpServer(Limits, Http);
    if (!tcp->listen(address, port)) {
        // The error text has to be read before the server is deleted.
        why = QStringLiteral("cannot listen on %1: %2").arg(addressPort, tcp->errorString());
        delete tcp;
        return false;
    }
    // QHttpServer expects a server that is already listening, hence listen first.
    Http->bind(tcp);
    Tcp = tcp;
    return true;
}

quint16 MetricsServer::Port() const {
    return Tcp ? Tcp->serverPort() : 0;
}

TestMetrics& MetricsServer::AddDestination(const QString& destination, const MetricLabels& labels) {
    // Each TestMetrics has its own allocation, so the returned reference stays valid when the
    // vector grows, until RemoveDestination.
    Tests.push_back(std::make_unique<TestMetrics>(destination, labels));
    return *Tests.back();
}

void MetricsServer::RemoveDestination(const TestMetrics& figures) {
    // Matches by object identity, not destination text. Removing the first entry makes the next
    // one the target of the forwarding calls below.
    Tests.erase(std::remove_if(Tests.begin(), Tests.end(),
                               [&figures](const std::unique_ptr<TestMetrics>& test) {
                                   return test.get() == &figures;
                               }),
                Tests.end());
}

void MetricsServer::TestStarted(const QDateTime& startUtc) {
    if (!Tests.empty())
        Tests.front()->TestStarted(startUtc);
}

void MetricsServer::PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds) {
    if (!Tests.empty())
        Tests.front()->PingOutcome(reply, status, rttMicroseconds);
}

void MetricsServer::OutageDeclared() {
    if (!Tests.empty())
        Tests.front()->OutageDeclared();
}

void MetricsServer::Reconnected(double downSeconds) {
    if (!Tests.empty())
        Tests.front()->Reconnected(downSeconds);
}

QByteArray MetricsServer::Exposition() const {
    std::vector<const TestMetrics*> tests;
    tests.reserve(Tests.size());
    for (const auto& test : Tests)
        tests.push_back(test.get());
    // An unset optional goes in as null; after AddAsleep(2) and AddAsleep(3) the pointer leads to
    // 5000. The qualified name is needed because this member hides the free function.
    return tarvelo::Exposition(tests, Config ? &*Config : nullptr, AsleepUs ? &*AsleepUs : nullptr);
}

} // namespace tarvelo
