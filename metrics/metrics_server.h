#pragma once

#include "exposition.h"
#include "server_limits.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

QT_BEGIN_NAMESPACE
class QHttpServer;
QT_END_NAMESPACE

namespace tarvelo {

class BoundedTcpServer;

// The figures of the tests of one monitor (one destination, or several) as
// Prometheus metrics, served over HTTP: GET /metrics answers 200 with the
// exposition text (see TestMetrics for what it holds and when) and HEAD
// /metrics its headers alone; other methods on
// /metrics answer 405, other paths 404. Every client is kept within
// ServerLimits. Lives on the monitor's thread and serves from its event loop.
class MetricsServer : public QObject {
    Q_OBJECT
public:
    // One destination, whose figures the calls below change.
    explicit MetricsServer(const QString& destination, QObject* parent = nullptr);
    MetricsServer(const QString& destination, const ServerLimits& limits,
                  QObject* parent = nullptr);
    // No destination yet: AddDestination gives them.
    explicit MetricsServer(const ServerLimits& limits, QObject* parent = nullptr);
    ~MetricsServer() override;

    // A destination's figures, served after those already there, until
    // RemoveDestination (whose series then vanish from the page, as
    // Prometheus expects of a target's series that end).
    TestMetrics& AddDestination(const QString& destination, const MetricLabels& labels = {});
    void RemoveDestination(const TestMetrics& figures);
    // From the first call on, the page also says whether the last reading of
    // the configuration file succeeded.
    void SetConfigStatus(const ConfigReloadStatus& status) { Config = status; }
    // The machine was suspended this long (--diagnose); from the first call
    // on, the page says how long in all.
    void AddAsleep(int64_t ms) { AsleepUs = AsleepUs.value_or(0) + (ms > 0 ? ms * 1000 : 0); }

    // Listens on "ADDRESS:PORT" (see ParseListenAddress); false with a one-line
    // reason (bad text, address in use, ...). Once only.
    bool Listen(const QString& addressPort, QString& why);
    // The port actually bound (the free one chosen for port 0); 0 before Listen.
    quint16 Port() const;

    // Called by the monitor, on its thread, as the test goes: the figures of
    // the first destination.
    void TestStarted(const QDateTime& startUtc);
    void PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds);
    void OutageDeclared();
    void Reconnected(double downSeconds);

    // The exposition text as served.
    QByteArray Exposition() const;

    // The media type of the text.
    static constexpr const char* ContentType = "text/plain; version=0.0.4; charset=utf-8";

signals:
    // A GET /metrics was answered: emitted once its answer is written, before
    // it is sent (so a slot must not destroy this object).
    void Scraped();

private:
    std::vector<std::unique_ptr<TestMetrics>> Tests;
    std::optional<ConfigReloadStatus> Config;
    std::optional<int64_t> AsleepUs;
    const ServerLimits Limits;
    QHttpServer* Http = nullptr;     // child of this object
    BoundedTcpServer* Tcp = nullptr; // child of Http once listening
};

} // namespace tarvelo
