#pragma once

#include <QObject>
#include <QTimer>

#include "deadlines.h"

#include <cstdint>
#include <functional>

namespace tarvelo {

// A timer with the behaviour the monitoring relies on: ticks only while
// Enabled; a change of Interval to a different value restarts the period,
// setting the value it already has changes nothing; an interval of 0 never
// ticks. Ticks due while the thread is busy are delivered once and do not pile
// up. Precise: periods do not drift by the 5% a coarse timer may allow.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* parent = nullptr);

    bool GetEnabled() const { return Enabled; }
    void SetEnabled(bool value);
    uint32_t GetInterval() const { return Interval; }
    void SetInterval(uint32_t value);

    // Starts the period anew from now, as a tick delivered late does.
    void Restart() { Update(); }

    // Milliseconds until the next tick; -1 when the timer does not run.
    int RemainingTime() const;

    // Ticks on `scheduler` from now on (on a Qt timer of its own when null),
    // with the same rules: each period is counted from the time the last
    // tick was due, and a tick more than a period late starts the next
    // period when it is delivered. Set before the timer is enabled.
    void SetScheduler(DeadlineScheduler* scheduler);

    std::function<void(QObject* Sender)> OnTimer;

private:
    void Update();
    void ScheduledTick();

    QTimer Timer;
    // On a scheduler: the next tick, and the time it is due.
    DeadlineTimer Scheduled{[this] {
        ScheduledTick();
    }};
    int64_t NextDueNs = 0;
    bool Enabled = true;
    uint32_t Interval = 1000;
};

} // namespace tarvelo
