// How long the window's event loop is held while it pings a host that never
// answers. In a private network namespace with the kernel's echo switched off,
// the real main window (offscreen) on the real ICMP engine pings 127.0.0.1
// once a second with a 3 s time-out, for --seconds (60 by default), while a
// 5 ms timer beats; the longest gap between two beats, less the 5 ms, is the
// longest time the event loop could not run. A window whose ping blocks would
// be held for the whole time-out at every ping.
//
// Then, 1 s into a ping that waits 20 s, Stop is clicked: the time from the
// click being posted to the test being over (summary written, log closed).
//
//     bench_responsive [--seconds N] [--out FILE]
//
// Figures: row "responsive", case "silent host": max_blocked_ms,
// p99_blocked_ms, beats, pings; case "stop while waiting": stop_ms.

#include "bench_util.h"

#include "fakes/recording_messages.h"
#include "namespaces.h"
#include "window/mainform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

using namespace tarvelo;
using namespace tarvelo::bench;

namespace {

constexpr int BeatMs = 5;

// Runs the event loop for `ms` while a 5 ms timer beats; the gaps beyond the
// beat, in milliseconds.
std::vector<double> HeldWhileRunning(int ms) {
    std::vector<double> held;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last != 0)
            held.push_back(std::max(0.0, double(now - last) / 1e6 - BeatMs));
        last = now;
    });
    beat.start(BeatMs);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return held;
}

} // namespace

int main(int argc, char** argv) {
    Args args(argc, argv);
    std::string why;
    const bool isolated =
        test::EnterNetworkNamespace(why) && test::WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    if (!isolated) {
        std::fprintf(stderr, "bench_responsive: %s\n", why.c_str());
        figures.Note("responsive", "silent host", "no private network namespace: " + why);
        return 1;
    }
    const int seconds = static_cast<int>(args.GetInt("seconds", 60));

    QTemporaryDir dir;
    test::RecordingMessages messages;
    TMainFormServices services;
    services.messages = &messages;
    TMainForm form(services);
    form.LogFileName->setText(dir.filePath(QStringLiteral("Tarvelo.TXT")));
    form.SecondDelay->setText(QStringLiteral("1"));
    form.Timeout->setText(QStringLiteral("3"));
    form.show();

    form.StartStop->click();
    const std::vector<double> held = HeldWhileRunning(seconds * 1000);
    const int pings = form.GetPingCount();
    form.StartStop->click();
    figures.Put("responsive", "silent host", "tarvelo", "max_blocked_ms", Max(held), "ms");
    figures.Put("responsive", "silent host", "tarvelo", "p99_blocked_ms", Quantile(held, 0.99),
                "ms");
    figures.Put("responsive", "silent host", "tarvelo", "beats", double(held.size()), "");
    figures.Put("responsive", "silent host", "tarvelo", "pings", pings, "");
    figures.Put("responsive", "silent host", "tarvelo", "seconds", seconds, "s");
    std::printf("silent host, %d s: %d pings, event loop held at most %.2f ms (99th percentile "
                "%.2f ms) over %zu beats\n",
                seconds, pings, Max(held), Quantile(held, 0.99), held.size());

    // Stop 1 s into a 20 s wait.
    form.Timeout->setText(QStringLiteral("20"));
    form.StartStop->click();
    while (!form.PingOutstanding())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    HeldWhileRunning(1000);
    QElapsedTimer stop;
    bool stopped = false;
    QTimer::singleShot(0, &form, [&] {
        form.StartStop->click();
        stopped = !form.IsLogOpen();
    });
    stop.start();
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    const double stopMs = double(stop.nsecsElapsed()) / 1e6;
    figures.Put("responsive", "stop while waiting", "tarvelo", "stop_ms", stopMs, "ms");
    std::printf("Stop 1 s into a 20 s wait: done %.2f ms after the click was posted\n", stopMs);
    return messages.Shown.isEmpty() ? 0 : 1;
}
