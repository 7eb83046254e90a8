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

// One destination among several on one page: its series come with the
// observer and go with it.
class DestinationMetricsObserver final : public MonitorObserver {
public:
    DestinationMetricsObserver(MetricsServer& server, const QString& destination,
                               const MetricLabels& labels)
        : Server(server), Figures(server.AddDestination(destination, labels)) {}
    ~DestinationMetricsObserver() override { Server.RemoveDestination(Figures); }

    void TestStarted(const QString&, const QDateTime& startUtc) override {
        Figures.TestStarted(startUtc);
    }
    void PingCounted(const PingOutcome& outcome) override {
        Figures.PingOutcome(outcome.reply, outcome.status, outcome.rttUs);
    }
    void OutageDeclared(const QString&, const QString&) override { Figures.OutageDeclared(); }
    void Reconnected(const QString&, const QString&, double downSeconds) override {
        Figures.Reconnected(downSeconds);
    }

private:
    MetricsServer& Server;
    TestMetrics& Figures;
};

} // namespace tarvelo
