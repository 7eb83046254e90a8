#pragma once

#include "exposition.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>

QT_BEGIN_NAMESPACE
class QHttpServer;
class QTcpServer;
QT_END_NAMESPACE

namespace tarvelo {

// The figures of one test as Prometheus metrics, served over HTTP: GET
// /metrics answers 200 with the exposition text (see TestMetrics for what it
// holds and when), other paths 404, other methods on /metrics 405. Lives on
// the monitor's thread and serves from its event loop.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    explicit MetricsServer(const QString& destination, QObject* parent = nullptr);
    ~MetricsServer() override;

    // Listens on "ADDRESS:PORT" (see ParseListenAddress); false with a one-line
    // reason (bad text, address in use, ...). Once only.
    bool Listen(const QString& addressPort, QString& why);
    // The port actually bound (the free one chosen for port 0); 0 before Listen.
    quint16 Port() const;

    // Called by the monitor, on its thread, as the test goes.
    void TestStarted(const QDateTime& startUtc);
    void PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds);
    void OutageDeclared();
    void Reconnected(double downSeconds);

    // The exposition text as served.
    QByteArray Exposition() const;

    // The media type of the text.
    static constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

signals:
    // A GET /metrics was answered: emitted once its text is made, before it
    // is sent (so a slot must not destroy this object).
    void Scraped();

private:
    TestMetrics Figures;
    QHttpServer* Http = nullptr; // child of this object
    QTcpServer* Tcp = nullptr;   // child of Http once listening
};

} // namespace tarvelo
