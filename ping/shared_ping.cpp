/*
 * Drives a shared echo socket from the Qt event loop: a readable descriptor triggers a read, and
 * waiting answers share one queued delivery pass.
 */
#include "shared_ping.h"

#include <QSocketNotifier>

namespace tarvelo {

SharedPingSockets::SharedPingSockets(std::unique_ptr<SharedEchoSocket> sockets, QObject* parent)
    : QObject(parent), Sockets(std::move(sockets)) {
    for (const int fd : Sockets->Descriptors()) {
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, fd] { Sockets->ReadReady(fd); });
        Notifiers.push_back(notifier);
    }
    // Answers read while a request looked for its own are delivered from the
    // event loop, once.
    Sockets->OnAnswersWaiting = [this] {
        if (DeliveryQueued)
            return;
        DeliveryQueued = true;
        QMetaObject::invokeMethod(this, &SharedPingSockets::Deliver, Qt::QueuedConnection);
    };
}

SharedPingSockets::~SharedPingSockets() {
    // As children they would otherwise be deleted in ~QObject, after the Sockets member is gone,
    // and could still watch closed descriptors.
    for (QSocketNotifier* notifier : Notifiers)
        delete notifier;
    Sockets->OnAnswersWaiting = nullptr;
}

std::unique_ptr<TICMP> SharedPingSockets::NewEngine() {
    return std::make_unique<TICMP>(Sockets->NewService());
}

void SharedPingSockets::Deliver() {
    // Cleared before delivering, so that an announcement made during the delivery queues another
    // pass instead of being dropped.
    DeliveryQueued = false;
    Sockets->DeliverAnswers();
}

} // namespace tarvelo
