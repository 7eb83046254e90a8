// tarvelo-monitor: one test without a window, from start to a termination
// signal.

#include "display_output.h"
#include "headless_monitor.h"
#include "metrics_observer.h"

#include "ping/privileges.h"
#include "support/termination.h"

#include "metrics/listen_address.h"

#include <QCoreApplication>

#include <cstdio>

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

    // The socket, then no capability at all for the rest of the process.
    EarlyEchoService early = OpenEchoServiceAndDropPrivileges();
    if (!early.privilegesDropped) {
        std::fprintf(stderr,
                     "tarvelo-monitor: cannot give up the capabilities it was started with (%s); "
                     "not starting.\n",
                     early.why.c_str());
        return 1;
    }
    if (!early.service) {
        std::fprintf(stderr, "tarvelo-monitor: %s.\n", early.failure.c_str());
        return 1;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvelo-monitor"));
    // `| head -3` must not end the test without its summary: a reader that
    // has gone fails the display's writes, which are then dropped.
    IgnoreBrokenPipes();
    HeadlessMonitor monitor(options, std::make_unique<TICMP>(std::move(early.service)),
                            SystemClock(), stdout, stderr);
    // Metrics are served from before the test starts, on this thread.
    std::unique_ptr<MetricsServer> metrics;
    std::unique_ptr<MetricsObserver> observer;
    if (!options.metricsAddress.isEmpty()) {
        metrics = std::make_unique<MetricsServer>(options.destination);
        QString why;
        if (!metrics->Listen(options.metricsAddress, why)) {
            std::fprintf(stderr, "tarvelo-monitor: cannot serve metrics on %s: %s\n",
                         options.metricsAddress.toLocal8Bit().constData(),
                         why.toLocal8Bit().constData());
            return 1;
        }
        observer = std::make_unique<MetricsObserver>(*metrics);
        monitor.Core().AddObserver(observer.get());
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
