#pragma once

#include "core/monitor_observer.h"
#include "notify/outage_notifier.h"

namespace tarvelo {

// Desktop notifications of the window's tests: one when an outage is
// declared, with the time the log gives its last failure, and one when the
// host answers again, with the outage's duration as the log writes it.
class OutageNotifications final : public MonitorObserver {
public:
    explicit OutageNotifications(OutageNotifier& notifier) : Notifier(notifier) {}

    void OutageDeclared(const QString& destination, const QString& lastFailure) override {
        Notifier.Unreachable(destination, lastFailure);
    }
    void Reconnected(const QString& destination, const QString& durationText, double) override {
        Notifier.ReachableAgain(destination, durationText);
    }

private:
    OutageNotifier& Notifier;
};

} // namespace tarvelo
