#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>

namespace tarvelo {

class DeadlineTimer;

// The deadlines of many timers of one thread on one Qt timer. Qt keeps a
// thread's timers in a list that each start and stop searches; a thread with
// thousands of timers spends its time there. Here the deadlines are kept in
// order and only the earliest is handed to Qt.
//
// Deadlines fall due in the order of their times (of their starts, for equal
// times), never before their time. One that falls due while the thread is
// busy is called as soon as it is free. Belongs to one thread; it must
// outlive the timers that use it.
class DeadlineScheduler : public QObject {
public:
    explicit DeadlineScheduler(QObject* parent = nullptr);
    ~DeadlineScheduler() override;

    DeadlineScheduler(const DeadlineScheduler&) = delete;
    DeadlineScheduler& operator=(const DeadlineScheduler&) = delete;

    // The clock of every deadline: monotonic, in nanoseconds.
    static int64_t NowNs();

    // Deadlines waiting.
    size_t Pending() const { return Queue.size(); }

private:
    friend class DeadlineTimer;
    using Entries = std::multimap<int64_t, DeadlineTimer*>;

    Entries::iterator Insert(int64_t dueNs, DeadlineTimer* timer);
    void Remove(Entries::iterator entry);
    void Fire();
    // Hands the earliest deadline to the Qt timer, unless it has it already.
    void Arm();

    Entries Queue;
    QTimer Timer;
    int64_t ArmedFor = -1; // the deadline the Qt timer runs for; -1 when idle
    // While Fire runs: the time up to which it calls what is due. A deadline
    // started meanwhile for that time or before is moved just after it, to
    // the next round, so that a timer started anew at once cannot hold the
    // thread; -1 otherwise.
    int64_t FiringUpTo = -1;
};

// A single-shot timer: on a Qt timer of its own, or on a DeadlineScheduler.
class DeadlineTimer {
public:
    explicit DeadlineTimer(std::function<void()> due);
    ~DeadlineTimer();

    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Runs on `scheduler` from now on (on a timer of its own when null); a
    // deadline waiting moves along.
    void SetScheduler(DeadlineScheduler* scheduler);
    DeadlineScheduler* Scheduler() const { return Shared; }

    // Falls due `ms` milliseconds from now (at once for 0 or less),
    // replacing a deadline waiting.
    void Start(int ms);
    // Falls due at `dueNs` on DeadlineScheduler::NowNs()'s clock.
    void StartAt(int64_t dueNs);
    void Stop();
    bool IsActive() const;
    // Milliseconds left, rounded up; -1 when not active.
    int RemainingTime() const;

private:
    friend class DeadlineScheduler;
    QTimer& OwnTimer();

    std::function<void()> Due;
    DeadlineScheduler* Shared = nullptr;
    // On a scheduler: the entry while active.
    bool Queued = false;
    DeadlineScheduler::Entries::iterator Entry;
    int64_t DueNs = 0;
    // Alone: a Qt timer of its own, made when first needed.
    QTimer* Own = nullptr;
};

} // namespace tarvelo
