// Runs outages through an OutageNotifier on the session bus of its
// environment, as the window program would, one after the other: each outage
// and its reconnect, then a wait until the notifier has nothing in progress.
//
//     tarvelo_notify_probe OUTAGES
//
// Prints "settled" on standard output at the end and exits with 0; exits with
// 2 when the notifier still has work in progress after a minute.

#include "notify/outage_notifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// Qt's bus thread may still be passing the last answer on when it arrives
// here, and a process that ended right then would find Qt's types gone at
// exit (Qt then complains on stderr). A round trip to the bus on the same
// connection lets that thread finish first.
void FinishWithBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int outages = argc > 1 ? QByteArray(argv[1]).toInt() : 1;
    tarvelo::OutageNotifier notifier;
    int done = 0;

    std::function<void()> next = [&] {
        if (done == outages) {
            std::printf("settled\n");
            FinishWithBus();
            app.quit();
            return;
        }
        ++done;
        notifier.Unreachable(QStringLiteral("127.0.0.1"), QStringLiteral("12/14/2024 3:04:05 PM"));
        notifier.ReachableAgain(QStringLiteral("127.0.0.1"), QStringLiteral("0 H 0 Min 4 Sec "));
        // Without a bus nothing is started, and nothing settles later.
        if (!notifier.Busy())
            QTimer::singleShot(0, &app, next);
    };
    QObject::connect(&notifier, &tarvelo::OutageNotifier::Settled, &app, next,
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &app, next);
    QTimer::singleShot(60000, &app, [&app] { app.exit(2); });
    return app.exec();
}
