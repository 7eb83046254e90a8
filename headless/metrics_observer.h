#pragma once

#include "diagnosis.h"

#include "core/monitor_observer.h"
#include "metrics/metrics_server.h"

namespace tarvelo {

// Hands what the monitoring core reports about one destination to its
// figures on the metrics page, at the same moments as the log and the record
// take it, so that the figures agree with them at every moment. The
// destination's series come with the observer and go with it.
class MetricsObserver final : public MonitorObserver, public DiagnosisMetrics {
public:
    // `diagnosed`: its outages get verdicts (--diagnose).
    MetricsObserver(MetricsServer& server, const QString& destination,
                    const MetricLabels& labels = {}, bool diagnosed = false)
        : Server(server), Figures(server.AddDestination(destination, labels)) {
        if (diagnosed)
            Figures.Diagnosed();
    }
    ~MetricsObserver() override { Server.RemoveDestination(Figures); }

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
    void OutageJudged(Verdict verdict) override {
        const std::string_view name = VerdictName(verdict);
        Figures.OutageJudged(QByteArray(name.data(), qsizetype(name.size())));
    }
    void PathUp(ProbeRole role, const QString& address, bool up) override {
        const std::string_view name = ProbeRoleName(role);
        Figures.PathUp(QByteArray(name.data(), qsizetype(name.size())), address, up);
    }

private:
    MetricsServer& Server;
    TestMetrics& Figures;
};

} // namespace tarvelo
