// tarvelo-monitor: one test without a window, or one per destination, from
// start to a termination signal.

#include "descriptor_limit.h"
#include "diagnosis.h"
#include "display_output.h"
#include "headless_monitor.h"
#include "metrics_observer.h"
#include "monitor_config.h"
#include "monitor_set.h"

#include "ping/privileges.h"
#include "ping/shared_ping.h"
#include "support/termination.h"

#include "metrics/listen_address.h"
#include "metrics/server_limits.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

using namespace tarvelo;

void Say(const QString& text) {
    std::fprintf(stderr, "tarvelo-monitor: %s\n", text.toLocal8Bit().constData());
}

// Engines for the probes of --diagnose: the sockets opened early while
// privileges were held, then whatever the system gives without them.
DiagnosisHub::EngineSource ProbeEngines(std::vector<std::unique_ptr<EchoService>> early) {
    auto pool = std::make_shared<std::vector<std::unique_ptr<EchoService>>>(std::move(early));
    return [pool](QString& why) -> std::unique_ptr<TICMP> {
        if (!pool->empty()) {
            std::unique_ptr<EchoService> service = std::move(pool->back());
            pool->pop_back();
            return std::make_unique<TICMP>(std::move(service));
        }
        try {
            return std::make_unique<TICMP>(OpenSystemEchoService());
        } catch (const std::exception& e) {
            why = QString::fromLocal8Bit(e.what());
            return nullptr;
        }
    };
}

// The routing socket for --diagnose; without it every path reads as unknown.
std::unique_ptr<PathWatch> RoutingSocket() {
    std::string why;
    std::unique_ptr<PathWatch> paths = OpenPathWatch(why);
    if (!paths)
        Say(QStringLiteral("cannot read the routes and links (%1): the verdicts will not know "
                           "this machine's side")
                .arg(QString::fromStdString(why)));
    return paths;
}

// The labels of a destination's series besides `destination`.
MetricLabels LabelsOf(const TargetConfig& target) {
    MetricLabels labels;
    if (!target.name.isEmpty())
        labels.emplace_back(QStringLiteral("name"), target.name);
    for (const auto& label : target.labels)
        labels.push_back(label);
    return labels;
}

// Several destinations (or one with --log-dir), from the command line or a
// configuration file that SIGHUP reads again.
int RunSet(const HeadlessOptions& options, int argc, char** argv) {
    const bool fromFile = !options.configPath.isEmpty();
    MonitorConfig config;
    if (fromFile) {
        QString why;
        if (!LoadMonitorConfig(options.configPath, config, why)) {
            Say(why);
            return 2;
        }
        if (config.logDir.isEmpty()) {
            Say(options.configPath +
                QStringLiteral(": log_dir is needed: the folder for one log per destination"));
            return 2;
        }
    } else {
        config.logDir = options.logDir;
        config.recordPath = options.recordPath;
        config.metricsAddress = options.metricsAddress;
        for (const QString& destination : options.destinations) {
            TargetConfig target;
            target.destination = destination;
            target.delayText = options.delayText;
            target.intervalMs = options.intervalMs;
            target.timeoutText = options.timeoutText;
            target.timeoutMs = options.timeoutMs;
            target.diagnose = options.diagnose;
            config.targets.push_back(target);
        }
    }
    QString why;
    if (!MakeRoomForDescriptors(
            DescriptorsNeeded(config.targets.size(),
                              static_cast<uint64_t>(ServerLimits().maxConnections)),
            why)) {
        Say(QStringLiteral("cannot watch %1 destinations: ").arg(config.targets.size()) + why);
        return 1;
    }

    // One socket per address family for every destination and every probe
    // of --diagnose (a destination's gateway and the provider's first hop),
    // then no capability at all.
    const size_t diagnosed = static_cast<size_t>(
        std::count_if(config.targets.begin(), config.targets.end(),
                      [](const TargetConfig& target) { return target.diagnose; }));
    EarlySharedEcho early = OpenSharedEchoSocketAndDropPrivileges();
    if (!early.privilegesDropped) {
        Say(QStringLiteral("cannot give up the capabilities it was started with (%1); not "
                           "starting.")
                .arg(QString::fromStdString(early.why)));
        return 1;
    }
    if (!early.sockets) {
        Say(QString::fromStdString(early.failure) + QStringLiteral("."));
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvelo-monitor"));
    IgnoreBrokenPipes();
    // Before the set, which it outlives: the engines send through it.
    SharedPingSockets sockets(std::move(early.sockets));
    std::unique_ptr<MetricsServer> metrics;
    ConfigReloadStatus reloadStatus;
    reloadStatus.lastSuccessUtc = QDateTime::currentDateTimeUtc();
    if (!config.metricsAddress.isEmpty()) {
        metrics = std::make_unique<MetricsServer>(ServerLimits());
        if (!metrics->Listen(config.metricsAddress, why)) {
            Say(QStringLiteral("cannot serve metrics on %1: %2").arg(config.metricsAddress, why));
            return 1;
        }
        if (fromFile)
            metrics->SetConfigStatus(reloadStatus);
    }

    MonitorSetFiles files;
    files.logDir = config.logDir;
    files.append = options.append;
    files.recordPath = config.recordPath;
    files.quiet = options.quiet;
    files.nameLines = fromFile || config.targets.size() > 1;
    files.family = options.family;
    // Goes after the set, whose tests refer to it.
    std::unique_ptr<DiagnosisHub> diagnosis;
    MonitorSet set(
        files,
        [&sockets](const TargetConfig&, QString&) -> std::unique_ptr<TICMP> {
            // Also for a destination added by a reload: the sockets were
            // opened while the capabilities were still held.
            return sockets.NewEngine();
        },
        SystemClock(), stdout, stderr,
        [&metrics](const TargetConfig& target) -> std::unique_ptr<MonitorObserver> {
            if (!metrics)
                return nullptr;
            return std::make_unique<MetricsObserver>(*metrics, target.destination, LabelsOf(target),
                                                     target.diagnose);
        });

    // For the destinations that ask for it, now or after a reload.
    if (diagnosed > 0 || fromFile) {
        diagnosis = std::make_unique<DiagnosisHub>(
            SystemClock(), RoutingSocket(), [&sockets](QString&) { return sockets.NewEngine(); },
            set.SharedStreams(), options.quiet);
        if (metrics) {
            if (diagnosed > 0)
                metrics->AddAsleep(0);
            diagnosis->SetSleepCounter([&metrics](int64_t ms) { metrics->AddAsleep(ms); });
        }
        set.SetDiagnosis(diagnosis.get());
    }

    bool ending = false;
    auto end = [&] {
        if (ending)
            return;
        ending = true;
        set.Stop();
        QCoreApplication::quit();
    };
    auto reload = [&] {
        if (ending)
            return;
        MonitorConfig next;
        QString why;
        bool read = LoadMonitorConfig(options.configPath, next, why);
        if (read && (next.logDir != config.logDir || next.recordPath != config.recordPath ||
                     next.metricsAddress != config.metricsAddress)) {
            why = options.configPath +
                  QStringLiteral(": log_dir, record and metrics are read at the start only; "
                                 "restart tarvelo-monitor to change them");
            read = false;
        }
        if (!read) {
            Say(QStringLiteral("reload refused, watching on as before: ") + why);
            reloadStatus.lastSuccessful = false;
        } else {
            reloadStatus.lastSuccessful = set.Apply(next.targets);
            if (reloadStatus.lastSuccessful)
                reloadStatus.lastSuccessUtc = QDateTime::currentDateTimeUtc();
        }
        if (metrics)
            metrics->SetConfigStatus(reloadStatus);
    };
    if (fromFile)
        InstallTerminationHandler(&app, end, reload);
    else
        InstallTerminationHandler(&app, end);
    if (!set.Start(config.targets))
        return 1;
    app.exec();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarvelo;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    HeadlessOptions options;
    QString out;
    QString error;
    switch (ParseHeadlessCommandLine(arguments, options, out, error)) {
    case CommandLine::Done:
        std::fputs(out.toLocal8Bit().constData(), stdout);
        return 0;
    case CommandLine::Refused:
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 2;
    case CommandLine::Run:
        break;
    }
    if (!options.metricsAddress.isEmpty()) {
        QHostAddress address;
        quint16 port = 0;
        QString why;
        if (!ParseListenAddress(options.metricsAddress, address, port, why)) {
            std::fprintf(stderr, "tarvelo-monitor: --metrics %s: %s\n",
                         options.metricsAddress.toLocal8Bit().constData(),
                         why.toLocal8Bit().constData());
            return 2;
        }
    }

    if (!options.configPath.isEmpty() || options.destinations.size() > 1 ||
        !options.logDir.isEmpty())
        return RunSet(options, argc, argv);

    // The socket (and with --diagnose two for the probes), then no capability
    // at all for the rest of the process.
    EarlyEchoServices early = OpenEchoServicesAndDropPrivileges(options.diagnose ? 3 : 1);
    if (!early.privilegesDropped) {
        std::fprintf(stderr,
                     "tarvelo-monitor: cannot give up the capabilities it was started with (%s); "
                     "not starting.\n",
                     early.why.c_str());
        return 1;
    }
    if (early.services.empty()) {
        std::fprintf(stderr, "tarvelo-monitor: %s.\n", early.failure.c_str());
        return 1;
    }
    std::unique_ptr<EchoService> service = std::move(early.services.front());
    early.services.erase(early.services.begin());

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvelo-monitor"));
    // `| head -3` must not end the test without its summary: a reader that
    // has gone fails the display's writes, which are then dropped.
    IgnoreBrokenPipes();
    auto streams = std::make_shared<DisplayStreams>(stdout, stderr);
    HeadlessMonitor monitor(options, std::make_unique<TICMP>(std::move(service)), SystemClock(),
                            streams);
    // Metrics are served from before the test starts, on this thread.
    std::unique_ptr<MetricsServer> metrics;
    std::unique_ptr<MetricsObserver> observer;
    if (!options.metricsAddress.isEmpty()) {
        metrics = std::make_unique<MetricsServer>(ServerLimits());
        QString why;
        if (!metrics->Listen(options.metricsAddress, why)) {
            std::fprintf(stderr, "tarvelo-monitor: cannot serve metrics on %s: %s\n",
                         options.metricsAddress.toLocal8Bit().constData(),
                         why.toLocal8Bit().constData());
            return 1;
        }
        observer = std::make_unique<MetricsObserver>(*metrics, options.destination, MetricLabels(),
                                                     options.diagnose);
        monitor.Core().AddObserver(observer.get());
    }
    std::unique_ptr<DiagnosisHub> diagnosis;
    std::unique_ptr<DestinationDiagnosis> diagnosed;
    if (options.diagnose) {
        diagnosis = std::make_unique<DiagnosisHub>(SystemClock(), RoutingSocket(),
                                                   ProbeEngines(std::move(early.services)), streams,
                                                   options.quiet);
        diagnosis->SetRecordSink([&monitor](const RecordLine& line, bool sync) {
            monitor.Core().WriteRecordLine(line, sync);
        });
        if (metrics) {
            metrics->AddAsleep(0);
            diagnosis->SetSleepCounter([&metrics](int64_t ms) { metrics->AddAsleep(ms); });
        }
        QString why;
        diagnosed =
            diagnosis->Attach(monitor, options.destination, options.timeoutMs, observer.get(), why);
        if (!diagnosed) {
            Say(QStringLiteral("cannot tell where the outages are: ") + why);
            return 1;
        }
    }
    // The handler is in place before Start writes the log's first line: a
    // signal from then on is taken by the event loop and ends the test with
    // its summary, never kills a process whose log has no summary yet.
    bool ending = false;
    InstallTerminationHandler(&app, [&] {
        if (ending)
            return;
        ending = true;
        monitor.Stop();
        QCoreApplication::quit();
    });
    if (!monitor.Start())
        return 1;
    app.exec();
    return 0;
}
