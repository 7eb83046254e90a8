#include "deadlines.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace tarvelo {

namespace {

// Whole milliseconds from `now` to `due`, rounded up, within a Qt timer's
// range.
int MillisecondsUntil(int64_t due, int64_t now) {
    const int64_t left = due - now;
    if (left <= 0)
        return 0;
    return static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
}

} // namespace

DeadlineScheduler::DeadlineScheduler(QObject* parent) : QObject(parent) {
    Timer.setSingleShot(true);
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, &DeadlineScheduler::Fire);
}

DeadlineScheduler::~DeadlineScheduler() {
    // Timers still waiting fall due never.
    for (auto& [due, timer] : Queue) {
        timer->Queued = false;
        timer->Shared = nullptr;
    }
}

int64_t DeadlineScheduler::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DeadlineScheduler::Entries::iterator DeadlineScheduler::Insert(int64_t dueNs,
                                                               DeadlineTimer* timer) {
    // After the others of the same time: in the order of their starts.
    const auto entry = Queue.emplace(dueNs, timer);
    // While firing, the end of Fire arms the timer.
    if (entry == Queue.begin() && FiringUpTo < 0)
        Arm();
    return entry;
}

void DeadlineScheduler::Remove(Entries::iterator entry) {
    // The Qt timer may stay armed for it: it then finds nothing due and
    // arms itself for the next one, which costs less than a restart now.
    Queue.erase(entry);
}

void DeadlineScheduler::Arm() {
    if (Queue.empty()) {
        if (ArmedFor >= 0)
            Timer.stop();
        ArmedFor = -1;
        return;
    }
    const int64_t first = Queue.begin()->first;
    if (ArmedFor >= 0 && ArmedFor <= first && Timer.isActive())
        return; // fires for an earlier one first and comes back
    ArmedFor = first;
    Timer.start(MillisecondsUntil(first, NowNs()));
}

void DeadlineScheduler::Fire() {
    ArmedFor = -1;
    // Whatever is due by now, and nothing that a call starts anew for now or
    // later: a timer restarted at once waits for the next round.
    const int64_t now = NowNs();
    FiringUpTo = now;
    struct Rearm {
        DeadlineScheduler* self;
        ~Rearm() {
            self->FiringUpTo = -1;
            self->Arm();
        }
    } rearm{this};
    while (!Queue.empty() && Queue.begin()->first <= now) {
        DeadlineTimer* timer = Queue.begin()->second;
        Queue.erase(Queue.begin());
        timer->Queued = false;
        if (timer->Due)
            timer->Due();
    }
}

DeadlineTimer::DeadlineTimer(std::function<void()> due) : Due(std::move(due)) {}

DeadlineTimer::~DeadlineTimer() {
    Stop();
    delete Own;
}

void DeadlineTimer::SetScheduler(DeadlineScheduler* scheduler) {
    if (scheduler == Shared)
        return;
    const bool active = IsActive();
    const int64_t due =
        active ? (Queued ? DueNs
                         : DeadlineScheduler::NowNs() + int64_t{Own->remainingTime()} * 1000000)
               : 0;
    Stop();
    Shared = scheduler;
    if (active)
        StartAt(due);
}

void DeadlineTimer::Start(int ms) {
    if (Shared == nullptr) {
        OwnTimer().start(std::max(ms, 0));
        return;
    }
    StartAt(DeadlineScheduler::NowNs() + int64_t{std::max(ms, 0)} * 1000000);
}

QTimer& DeadlineTimer::OwnTimer() {
    if (Own == nullptr) {
        Own = new QTimer;
        Own->setSingleShot(true);
        Own->setTimerType(Qt::PreciseTimer);
        QObject::connect(Own, &QTimer::timeout, Own, [this] {
            if (Due)
                Due();
        });
    }
    return *Own;
}

void DeadlineTimer::StartAt(int64_t dueNs) {
    if (Shared == nullptr) {
        OwnTimer().start(MillisecondsUntil(dueNs, DeadlineScheduler::NowNs()));
        return;
    }
    if (Queued)
        Shared->Remove(Entry);
    if (Shared->FiringUpTo >= 0 && dueNs <= Shared->FiringUpTo)
        dueNs = Shared->FiringUpTo + 1;
    DueNs = dueNs;
    Queued = true;
    Entry = Shared->Insert(dueNs, this);
}

void DeadlineTimer::Stop() {
    if (Queued) {
        Queued = false;
        Shared->Remove(Entry);
    }
    if (Own != nullptr)
        Own->stop();
}

bool DeadlineTimer::IsActive() const {
    return Queued || (Own != nullptr && Own->isActive());
}

int DeadlineTimer::RemainingTime() const {
    if (Queued)
        return MillisecondsUntil(DueNs, DeadlineScheduler::NowNs());
    return Own != nullptr ? Own->remainingTime() : -1;
}

} // namespace tarvelo
