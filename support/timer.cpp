#include "timer.h"

#include <limits>

namespace tarvelo {

TTimer::TTimer(QObject* parent) : QObject(parent) {
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer(this);
    });
    Update();
}

void TTimer::SetEnabled(bool value) {
    if (value == Enabled)
        return;
    Enabled = value;
    Update();
}

void TTimer::SetInterval(uint32_t value) {
    if (value == Interval)
        return;
    Interval = value;
    Update();
}

int TTimer::RemainingTime() const {
    return Scheduled.Scheduler() != nullptr ? Scheduled.RemainingTime() : Timer.remainingTime();
}

void TTimer::SetScheduler(DeadlineScheduler* scheduler) {
    if (scheduler == Scheduled.Scheduler())
        return;
    Timer.stop();
    Scheduled.Stop();
    Scheduled.SetScheduler(scheduler);
    Update();
}

void TTimer::ScheduledTick() {
    // As a precise Qt timer counts: from the time this tick was due, unless
    // that lies a whole period behind.
    const int64_t interval = int64_t{Interval} * 1000000;
    const int64_t now = DeadlineScheduler::NowNs();
    NextDueNs += interval;
    if (NextDueNs < now)
        NextDueNs = now + interval;
    Scheduled.StartAt(NextDueNs);
    if (OnTimer)
        OnTimer(this);
}

void TTimer::Update() {
    Timer.stop();
    Scheduled.Stop();
    if (!Enabled || Interval == 0)
        return;
    if (Scheduled.Scheduler() != nullptr) {
        NextDueNs = DeadlineScheduler::NowNs() + int64_t{Interval} * 1000000;
        Scheduled.StartAt(NextDueNs);
        return;
    }
    // QTimer counts in int milliseconds; longer periods (more than 24 days)
    // are cut to the longest it can wait.
    const auto limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
    Timer.start(static_cast<int>(Interval > limit ? limit : Interval));
}

} // namespace tarvelo
