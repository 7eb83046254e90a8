#pragma once

#include "core/monitor_observer.h"
#include "metrics/metrics_server.h"

namespace tarvelo {

// Hands what the monitoring core reports to the metrics server, at the same
// moments as the log and the record take it, so that the figures agree with
// them at every moment.
class MetricsObserver final : public MonitorObserver {
public:
    explicit MetricsObserver(MetricsServer& server) : Server(server) {}

    void TestStarted(const QString&, const QDateTime& startUtc) override {
        Server.TestStarted(startUtc);
    }
    void PingCounted(const PingOutcome& outcome) override {
        Server.PingOutcome(outcome.reply, outcome.status, outcome.rttUs);
    }
    void OutageDeclared(const QString&, const QString&) override { Server.OutageDeclared(); }
    void Reconnected(const QString&, const QString&, double downSeconds) override {
        Server.Reconnected(downSeconds);
    }

private:
    MetricsServer& Server;
};

} // namespace tarvelo
