#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusPendingCallWatcher;

namespace tarvelo {

// Tells the desktop about outages through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus).
//
// Nothing here waits for the bus or the service: the first notification that is
// due connects to the bus on a thread of its own, and every Notify call is
// asynchronous. Until a notification is due, no connection is made at all.
//
// The outage's notification is critical; the reconnect's is normal and replaces
// it (its replaces_id is the id the service gave the outage's notification).
// When the host answers again before that id has come back, the reconnect is
// held until the service has answered the outage's call, then sent with the id
// (or with 0 if that call failed), so that it still takes the outage's place.
//
// Without a session bus, or without a notification service on it, nothing is
// shown and nothing else changes: the process writes one line about it on
// stderr, the first time only.
class OutageNotifier : public QObject {
    Q_OBJECT
public:
    // Connects to a bus; called on a thread of its own.
    using BusConnector = std::function<QDBusConnection()>;

    // The freedesktop icon name of the program, as its desktop entry says.
    static const QString IconName;

    // Notifications on the session bus.
    explicit OutageNotifier(QObject* parent = nullptr);
    // Notifications on the bus `connector` connects to.
    explicit OutageNotifier(BusConnector connector, QObject* parent = nullptr);
    ~OutageNotifier() override;

    // The host was declared unreachable; `lastFailure` is the text the window
    // shows for the last failure time (the date-time text of the log's "Last
    // ping failure: " line).
    void Unreachable(const QString& destination, const QString& lastFailure);
    // The host answers again; `duration` is the outage's duration text as the
    // log writes it ("0 H 1 Min 5 Sec "). Replaces the outage's notification.
    void ReachableAgain(const QString& destination, const QString& duration);

    // True while the bus is being connected to or a Notify call (or a
    // reconnect waiting for one) has not been answered yet.
    bool Busy() const;

signals:
    // Emitted when the last piece of work in progress ends: everything asked
    // for has been answered by the service, refused, or dropped.
    void Settled();

private:
    struct Notification;
    struct Outage;
    struct Mailbox;
    enum class BusState { Unused, Connecting, Ready, Unavailable };

    void Dispatch(Notification notification);
    void StartConnecting();
    void BusConnected(const QDBusConnection& bus);
    void BusUnavailable(const QString& why);
    void Send(const Notification& notification);
    void Answered(const Notification& notification, QDBusPendingCallWatcher& watcher);
    void Progressed();

    BusConnector Connector;
    std::shared_ptr<Mailbox> Box;
    BusState State = BusState::Unused;
    std::optional<QDBusConnection> Bus;
    // Notifications due while the bus is being connected to, in order.
    std::vector<Notification> Waiting;
    // The latest outage's notification, which the next reconnect replaces.
    std::shared_ptr<Outage> LastOutage;
    // Notify calls sent and not answered yet.
    int Calls = 0;
};

} // namespace tarvelo
