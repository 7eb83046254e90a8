#include "outage_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvelo {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString AppName = QStringLiteral("Tarvelo");
// The desktop entry's file name without ".desktop".
const QString DesktopEntry = QStringLiteral(TARVELO_APP_ID);

// Values of the "urgency" hint.
constexpr uchar NormalUrgency = 1;
constexpr uchar CriticalUrgency = 2;
// The server decides how long a notification stays (critical ones usually
// until they are dismissed).
constexpr qint32 ServerDefaultExpiry = -1;

// Once per process, however many notifiers and outages there are.
void WarnOnce(const QString& why) {
    static std::atomic<bool> warned{false};
    if (warned.exchange(true))
        return;
    std::fprintf(stderr, "tarvelo: no desktop notifications: %s\n",
                 why.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

const QString OutageNotifier::IconName = QStringLiteral("tarvelo");

// One Notify call.
struct OutageNotifier::Notification {
    QString summary;
    QString body;
    uchar urgency = NormalUrgency;
    uint replacesId = 0;
    // Set for an outage's notification: receives the id the service answers.
    std::shared_ptr<Outage> outage;
};

// An outage's notification as far as the reconnect that replaces it needs it.
struct OutageNotifier::Outage {
    bool answered = false;
    uint id = 0; // 0 when the call failed
    // The reconnect, when it became due before the answer.
    std::optional<Notification> reconnect;
};

// Lets the connecting thread hand its result over to the notifier only while
// the notifier exists.
struct OutageNotifier::Mailbox {
    std::mutex mutex;
    OutageNotifier* notifier = nullptr;
};

OutageNotifier::OutageNotifier(QObject* parent)
    : OutageNotifier([] { return QDBusConnection::sessionBus(); }, parent) {}

OutageNotifier::OutageNotifier(BusConnector connector, QObject* parent)
    : QObject(parent), Connector(std::move(connector)), Box(std::make_shared<Mailbox>()) {
    Box->notifier = this;
}

OutageNotifier::~OutageNotifier() {
    // A result posted before this point is discarded with the object's
    // pending events; none can be posted after it.
    std::lock_guard<std::mutex> lock(Box->mutex);
    Box->notifier = nullptr;
}

void OutageNotifier::Unreachable(const QString& destination, const QString& lastFailure) {
    Notification n;
    n.summary = QStringLiteral("Tarvelo: %1 unreachable").arg(destination);
    n.body = QStringLiteral("Last ping failure: %1").arg(lastFailure);
    n.urgency = CriticalUrgency;
    n.outage = std::make_shared<Outage>();
    LastOutage = n.outage;
    Dispatch(std::move(n));
}

void OutageNotifier::ReachableAgain(const QString& destination, const QString& duration) {
    Notification n;
    n.summary = QStringLiteral("Tarvelo: %1 reachable again").arg(destination);
    // The log's words and numbers without the blank the log puts after them:
    // "Down for 0 H 1 Min 5 Sec". A trailing blank means nothing at the end of
    // a body, and some servers show it as a gap before their own text.
    n.body = QStringLiteral("Down for %1").arg(duration.trimmed());
    n.urgency = NormalUrgency;
    const std::shared_ptr<Outage> outage = std::move(LastOutage);
    LastOutage.reset();
    if (outage && !outage->answered) {
        outage->reconnect = std::move(n);
        return;
    }
    n.replacesId = outage ? outage->id : 0;
    Dispatch(std::move(n));
}

bool OutageNotifier::Busy() const {
    return State == BusState::Connecting || Calls > 0;
}

void OutageNotifier::Dispatch(Notification notification) {
    switch (State) {
    case BusState::Ready:
        Send(notification);
        break;
    case BusState::Unused:
        Waiting.push_back(std::move(notification));
        StartConnecting();
        break;
    case BusState::Connecting:
        Waiting.push_back(std::move(notification));
        break;
    case BusState::Unavailable:
        break;
    }
}

void OutageNotifier::StartConnecting() {
    State = BusState::Connecting;
    // Connecting waits for the bus's answers, for ever if the bus accepts the
    // connection and then says nothing, so it runs on a thread of its own.
    try {
        std::thread([box = Box, connector = Connector] {
            std::optional<QDBusConnection> bus;
            QString failure;
            try {
                bus = connector();
            } catch (const std::exception& e) {
                failure = QString::fromLocal8Bit(e.what());
            } catch (...) {
                failure = QStringLiteral("cannot connect to the session bus");
            }
            std::lock_guard<std::mutex> lock(box->mutex);
            OutageNotifier* notifier = box->notifier;
            if (!notifier)
                return;
            QMetaObject::invokeMethod(
                notifier,
                [notifier, bus = std::move(bus), failure] {
                    if (bus)
                        notifier->BusConnected(*bus);
                    else
                        notifier->BusUnavailable(failure);
                },
                Qt::QueuedConnection);
        }).detach();
    } catch (const std::exception& e) {
        BusUnavailable(QStringLiteral("cannot start a thread to connect to the session bus (%1)")
                           .arg(QString::fromLocal8Bit(e.what())));
    }
}

void OutageNotifier::BusConnected(const QDBusConnection& bus) {
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        BusUnavailable(QStringLiteral("cannot connect to the session bus") +
                       (error.isEmpty() ? QString() : QStringLiteral(": ") + error));
        return;
    }
    State = BusState::Ready;
    Bus = bus;
    std::vector<Notification> due;
    due.swap(Waiting);
    for (const Notification& n : due)
        Send(n);
    Progressed();
}

void OutageNotifier::BusUnavailable(const QString& why) {
    WarnOnce(why);
    State = BusState::Unavailable;
    // Nothing will be shown; reconnects due later are dropped as well.
    for (const Notification& n : Waiting) {
        if (n.outage) {
            n.outage->answered = true;
            n.outage->reconnect.reset();
        }
    }
    Waiting.clear();
    Progressed();
}

void OutageNotifier::Send(const Notification& notification) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(notification.urgency));
    hints.insert(QStringLiteral("desktop-entry"), DesktopEntry);
    call << AppName << notification.replacesId << IconName << notification.summary
         << notification.body << QStringList() << hints << ServerDefaultExpiry;
    // Answered (or failed) later, on this object's thread: a call that cannot
    // even be sent also reports its error through the watcher.
    auto* watcher = new QDBusPendingCallWatcher(Bus->asyncCall(call), this);
    ++Calls;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                --Calls;
                try {
                    Answered(notification, *finished);
                } catch (const std::exception& e) {
                    WarnOnce(QString::fromLocal8Bit(e.what()));
                }
                Progressed();
            });
}

void OutageNotifier::Answered(const Notification& notification, QDBusPendingCallWatcher& watcher) {
    const QDBusPendingReply<uint> reply = watcher;
    if (reply.isError())
        WarnOnce(QStringLiteral("the notification service answered %1: %2")
                     .arg(reply.error().name(), reply.error().message()));
    if (!notification.outage)
        return;
    Outage& outage = *notification.outage;
    outage.answered = true;
    outage.id = reply.isError() ? 0 : reply.value();
    if (outage.reconnect) {
        Notification reconnect = std::move(*outage.reconnect);
        outage.reconnect.reset();
        reconnect.replacesId = outage.id;
        Dispatch(std::move(reconnect));
    }
}

void OutageNotifier::Progressed() {
    if (!Busy())
        emit Settled();
}

} // namespace tarvelo
