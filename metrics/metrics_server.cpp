#include "metrics_server.h"

#include "listen_address.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace tarvelo {

namespace {

using StatusCode = QHttpServerResponder::StatusCode;

// A short text saying what went wrong; none for HEAD, whose answer has no body.
QHttpServerResponse ErrorResponse(const QHttpServerRequest& request, StatusCode status,
                                  const char* text) {
    if (request.method() == QHttpServerRequest::Method::Head)
        return QHttpServerResponse(status);
    return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"), QByteArray(text),
                               status);
}

} // namespace

MetricsServer::MetricsServer(const QString& destination, QObject* parent)
    : QObject(parent), Figures(destination), Http(new QHttpServer(this)) {
    Http->route(QStringLiteral("/metrics"), [this](const QHttpServerRequest& request) {
        // Runs from the event loop: nothing may be thrown out of here.
        try {
            if (request.method() != QHttpServerRequest::Method::Get) {
                QHttpServerResponse response =
                    ErrorResponse(request, StatusCode::MethodNotAllowed, "Method Not Allowed\n");
                response.setHeader(QByteArrayLiteral("Allow"), QByteArrayLiteral("GET"));
                return response;
            }
            QHttpServerResponse response(QByteArray(ContentType), Figures.Exposition());
            emit Scraped();
            return response;
        } catch (...) {
            return QHttpServerResponse(StatusCode::InternalServerError);
        }
    });
    Http->setMissingHandler([](const QHttpServerRequest& request,
                               QHttpServerResponder&& responder) {
        try {
            ErrorResponse(request, StatusCode::NotFound, "Not Found\n").write(std::move(responder));
        } catch (...) {
        }
    });
}

MetricsServer::~MetricsServer() = default;

bool MetricsServer::Listen(const QString& addressPort, QString& why) {
    if (Tcp) {
        why = QStringLiteral("the metrics server listens already");
        return false;
    }
    QHostAddress address;
    quint16 port = 0;
    if (!ParseListenAddress(addressPort, address, port, why))
        return false;
    auto* tcp = new QTcpServer(Http);
    if (!tcp->listen(address, port)) {
        why = QStringLiteral("cannot listen on %1: %2").arg(addressPort, tcp->errorString());
        delete tcp;
        return false;
    }
    Http->bind(tcp);
    Tcp = tcp;
    return true;
}

quint16 MetricsServer::Port() const {
    return Tcp ? Tcp->serverPort() : 0;
}

void MetricsServer::TestStarted(const QDateTime& startUtc) {
    Figures.TestStarted(startUtc);
}

void MetricsServer::PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds) {
    Figures.PingOutcome(reply, status, rttMicroseconds);
}

void MetricsServer::OutageDeclared() {
    Figures.OutageDeclared();
}

void MetricsServer::Reconnected(double downSeconds) {
    Figures.Reconnected(downSeconds);
}

QByteArray MetricsServer::Exposition() const {
    return Figures.Exposition();
}

} // namespace tarvelo
