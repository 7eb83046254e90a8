// A stand-in for the headless monitor, for the tests that scrape its metrics:
// a Qt Core program that plays a script of ping outcomes through the
// monitoring rule (an outage at the third failure in a row, over at the next
// reply), writes the log lines those figures appear in, and serves them with
// MetricsServer until a termination signal, when it writes the summary.
//
//   tarvelo_metrics_standin --metrics ADDRESS:PORT --log PATH --script STEPS
//                           [--step-ms N] DESTINATION
//
// STEPS, one every N milliseconds (default 100; spaces are ignored):
//   R  a reply (round-trip times cycle through a few values)
//   F  a time-out (11010)        U  host unreachable (11003)
//   W  wait until the metrics have been scraped three times, so a scraper
//      that takes them once a second certainly holds the figures of this point
// When the script is done the program writes "done" on a line of its own to
// standard output and keeps serving. Exit status 0 after a signal, 2 on a bad
// command line, 1 when it cannot listen or write the log.

#include "metrics_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

// The log's way of writing a length of time (whole seconds).
QString DurationText(int64_t ms) {
    return QStringLiteral("%1 H %2 Min %3 Sec ")
        .arg(ms / 3600000)
        .arg(ms % 3600000 / 60000)
        .arg(ms % 60000 / 1000);
}

class StandIn : public QObject {
public:
    StandIn(const QString& destination, QString script, int stepMs, QFile& log)
        : Metrics(destination), Script(std::move(script)), Log(log) {
        Script.remove(QLatin1Char(' '));
        Steps.setInterval(stepMs);
        connect(&Steps, &QTimer::timeout, this, &StandIn::Step);
        connect(&Metrics, &tarvelo::MetricsServer::Scraped, this, [this] {
            if (ScrapesAwaited > 0 && --ScrapesAwaited == 0)
                Steps.start();
        });
    }

    bool Listen(const QString& address, QString& why) { return Metrics.Listen(address, why); }

    void Start() {
        Write(QStringLiteral("**************  Test Start time: ") +
              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QStringLiteral("\r\n"));
        Metrics.TestStarted(QDateTime::currentDateTimeUtc());
        Steps.start();
    }

    void Finish() {
        Steps.stop();
        const int64_t loss = Attempts == 0 ? 0 : (Attempts - Responses) * 100 / Attempts;
        Write(QStringLiteral("\r\n\r\n**************** Test Summary ****************\r\n"));
        Write(QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.\r\n")
                  .arg(Attempts)
                  .arg(Responses)
                  .arg(loss));
        Write(QStringLiteral("Host unreachable count: %1\r\n").arg(Disconnects));
        Write(QStringLiteral("Total down time: ") + DurationText(TotalDownMs) +
              QStringLiteral("\r\n"));
        Write(QStringLiteral("**********************************************\r\n\r\n\r\n"));
        Log.flush();
    }

private:
    void Write(const QString& text) { Log.write(text.toUtf8()); }

    void Step() {
        if (Next >= Script.size()) {
            Steps.stop();
            std::puts("done");
            std::fflush(stdout);
            return;
        }
        switch (Script.at(Next++).toLatin1()) {
        case 'R':
            Reply();
            break;
        case 'F':
            Failure(11010);
            break;
        case 'U':
            Failure(11003);
            break;
        case 'W':
            Steps.stop();
            ScrapesAwaited = 3;
            break;
        default:
            break;
        }
    }

    void Reply() {
        static constexpr int64_t Rtts[] = {48, 310, 2700, 41000};
        ++Attempts;
        ++Responses;
        ConsecutiveFails = 0;
        Metrics.PingOutcome(true, 0, Rtts[Responses % 4]);
        if (!Connected) {
            const int64_t ms = DownSince.elapsed();
            TotalDownMs += ms;
            Write(QStringLiteral("Reconnect time: ") +
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) +
                  QStringLiteral("\r\nDuration of this disconnect: ") + DurationText(ms) +
                  QStringLiteral("\r\n\r\n"));
            Log.flush();
            Metrics.Reconnected(static_cast<double>(ms) / 1000.0);
            Connected = true;
        }
    }

    void Failure(uint32_t status) {
        ++Attempts;
        ++ConsecutiveFails;
        Metrics.PingOutcome(false, status, -1);
        if (ConsecutiveFails == 3) {
            ++Disconnects;
            DownSince.start();
            Write(QStringLiteral("\r\nNumber of disconnects: %1\r\n").arg(Disconnects));
            Log.flush();
            Metrics.OutageDeclared();
            Connected = false;
        }
    }

    tarvelo::MetricsServer Metrics;
    QString Script;
    QFile& Log;
    QTimer Steps;
    qsizetype Next = 0;
    int ScrapesAwaited = 0;
    int64_t Attempts = 0;
    int64_t Responses = 0;
    int ConsecutiveFails = 0;
    int64_t Disconnects = 0;
    bool Connected = true;
    QElapsedTimer DownSince;
    int64_t TotalDownMs = 0;
};

} // namespace

int main(int argc, char** argv) {
    // The termination signals are taken from a descriptor the event loop
    // watches; blocked before any thread starts, so every thread inherits it.
    sigset_t termination;
    sigemptyset(&termination);
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&termination, s);
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    const int signalFd = signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption metrics(QStringLiteral("metrics"), QStringLiteral("Listen address."),
                                     QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Log file."),
                                 QStringLiteral("PATH"));
    const QCommandLineOption script(QStringLiteral("script"), QStringLiteral("Steps."),
                                    QStringLiteral("STEPS"));
    const QCommandLineOption stepMs(QStringLiteral("step-ms"), QStringLiteral("Step interval."),
                                    QStringLiteral("N"), QStringLiteral("100"));
    parser.addOptions({metrics, log, script, stepMs});
    parser.addPositionalArgument(QStringLiteral("DESTINATION"), QStringLiteral("Destination."));
    if (!parser.parse(app.arguments()) || parser.positionalArguments().size() != 1 ||
        !parser.isSet(metrics) || !parser.isSet(log) || signalFd < 0) {
        std::fprintf(stderr, "usage: tarvelo_metrics_standin --metrics ADDRESS:PORT --log PATH "
                             "--script STEPS [--step-ms N] DESTINATION\n");
        return 2;
    }

    QFile logFile(parser.value(log));
    if (!logFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(logFile.fileName()));
        return 1;
    }
    StandIn standIn(parser.positionalArguments().constFirst(), parser.value(script),
                    parser.value(stepMs).toInt(), logFile);
    QString why;
    if (!standIn.Listen(parser.value(metrics), why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        signalfd_siginfo info{};
        [[maybe_unused]] const ssize_t n = ::read(signalFd, &info, sizeof info);
        standIn.Finish();
        app.quit();
    });
    standIn.Start();
    const int rc = app.exec();
    ::close(signalFd);
    return rc;
}
