// Many timers on one DeadlineScheduler: the order in which they fall due,
// stopping and restarting, a timer that restarts itself at once, and the
// monitoring's timer (TTimer) on it: ticks that fall due while the thread is
// busy come once, and a scheduler that goes first leaves its timers harmless.

#include "support/deadlines.h"
#include "support/timer.h"

#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace tarvelo;

class TestDeadlines : public QObject {
    Q_OBJECT
private slots:
    void dueInOrderNeverEarly();
    void stopRestartAndDelete();
    void restartAtOnceWaitsForTheNextRound();
    void ownTimerWithoutScheduler();
    void tickerOnTheScheduler();
    void schedulerGoesFirst();
};

// Deadlines started in a shuffled order fall due in the order of their
// times, those of one time in the order of their starts, none before its time.
void TestDeadlines::dueInOrderNeverEarly() {
    DeadlineScheduler scheduler;
    const int64_t base = DeadlineScheduler::NowNs() + 30 * 1000000;
    // (index, offset in ms): 3 and 4 share a time, 4 started first.
    const std::vector<std::pair<int, int>> starts = {{2, 20}, {0, 0}, {4, 10}, {3, 10}, {1, 5}};
    std::vector<int> order;
    bool early = false;
    std::vector<std::unique_ptr<DeadlineTimer>> timers(5);
    for (const auto& [index, offset] : starts) {
        const int64_t due = base + int64_t{offset} * 1000000;
        timers[index] = std::make_unique<DeadlineTimer>([&, index = index, due] {
            early = early || DeadlineScheduler::NowNs() < due;
            order.push_back(index);
        });
        timers[index]->SetScheduler(&scheduler);
        timers[index]->StartAt(due);
    }
    QCOMPARE(scheduler.Pending(), size_t(5));
    QTRY_COMPARE_WITH_TIMEOUT(order.size(), size_t(5), 5000);
    QCOMPARE(order, std::vector<int>({0, 1, 4, 3, 2}));
    QVERIFY(!early);
    QCOMPARE(scheduler.Pending(), size_t(0));
    for (const auto& timer : timers)
        QVERIFY(!timer->IsActive());
}

void TestDeadlines::stopRestartAndDelete() {
    DeadlineScheduler scheduler;
    int stopped = 0;
    int restarted = 0;
    int deleted = 0;
    int last = 0;
    DeadlineTimer a([&] { ++stopped; });
    DeadlineTimer b([&] { ++restarted; });
    auto c = std::make_unique<DeadlineTimer>([&] { ++deleted; });
    DeadlineTimer end([&] { ++last; });
    for (DeadlineTimer* t : {&a, &b, c.get(), &end})
        t->SetScheduler(&scheduler);
    a.Start(5);
    b.Start(5);
    c->Start(5);
    a.Stop();
    QVERIFY(!a.IsActive());
    b.Start(10); // replaces its first deadline
    QVERIFY(b.RemainingTime() > 5 && b.RemainingTime() <= 10);
    c.reset();
    end.Start(40);
    QCOMPARE(scheduler.Pending(), size_t(2));
    QTRY_COMPARE_WITH_TIMEOUT(last, 1, 5000);
    QCOMPARE(stopped, 0);
    QCOMPARE(restarted, 1);
    QCOMPARE(deleted, 0);
}

// A timer that starts itself anew for now from its own call is called again
// only after the others due have had their turn, and the event loop runs
// between the rounds.
void TestDeadlines::restartAtOnceWaitsForTheNextRound() {
    DeadlineScheduler scheduler;
    int again = 0;
    int other = 0;
    DeadlineTimer* self = nullptr;
    DeadlineTimer eager([&] {
        ++again;
        self->StartAt(DeadlineScheduler::NowNs() - 1000000); // already past
    });
    self = &eager;
    DeadlineTimer patient([&] { ++other; });
    eager.SetScheduler(&scheduler);
    patient.SetScheduler(&scheduler);
    const int64_t due = DeadlineScheduler::NowNs() + 5 * 1000000;
    eager.StartAt(due);
    patient.StartAt(due + 1);
    bool posted = false;
    QTimer::singleShot(20, [&] { posted = true; });
    QTRY_VERIFY_WITH_TIMEOUT(posted && other == 1, 5000);
    eager.Stop();
    QVERIFY(again >= 2);
}

// Without a scheduler, a Qt timer of its own; a deadline moves along when
// the timer is put on a scheduler.
void TestDeadlines::ownTimerWithoutScheduler() {
    int calls = 0;
    DeadlineTimer alone([&] { ++calls; });
    QVERIFY(!alone.IsActive());
    QCOMPARE(alone.RemainingTime(), -1);
    alone.Start(10);
    QVERIFY(alone.IsActive());
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
    QVERIFY(!alone.IsActive());

    DeadlineScheduler scheduler;
    alone.Start(60000);
    alone.SetScheduler(&scheduler);
    QCOMPARE(scheduler.Pending(), size_t(1));
    QVERIFY(alone.RemainingTime() > 50000);
    alone.Stop();
    QCOMPARE(scheduler.Pending(), size_t(0));
}

// TTimer on a scheduler: ticks only while enabled with an interval; ticks
// that fell due while the thread was busy come once, and the next one a
// whole period after that.
void TestDeadlines::tickerOnTheScheduler() {
    DeadlineScheduler scheduler;
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&](QObject*) {
        ++ticks;
    };
    timer.SetEnabled(false);
    timer.SetInterval(20);
    timer.SetScheduler(&scheduler);
    QCOMPARE(timer.RemainingTime(), -1);
    QCOMPARE(scheduler.Pending(), size_t(0));

    timer.SetEnabled(true);
    QVERIFY(timer.RemainingTime() > 0 && timer.RemainingTime() <= 20);
    usleep(90 * 1000); // four periods and more, with no event loop
    QCoreApplication::processEvents();
    QCOMPARE(ticks, 1);
    const int left = timer.RemainingTime();
    QVERIFY2(left > 0 && left <= 20, qPrintable(QString::number(left)));
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);

    timer.SetInterval(0);
    QCOMPARE(timer.RemainingTime(), -1);
    const int before = ticks;
    QTest::qWait(60);
    QCOMPARE(ticks, before);
    timer.SetInterval(10);
    timer.SetEnabled(false);
    QTest::qWait(40);
    QCOMPARE(ticks, before);
    QCOMPARE(scheduler.Pending(), size_t(0));
}

void TestDeadlines::schedulerGoesFirst() {
    int calls = 0;
    DeadlineTimer timer([&] { ++calls; });
    {
        DeadlineScheduler scheduler;
        timer.SetScheduler(&scheduler);
        timer.Start(1);
    }
    QVERIFY(!timer.IsActive());
    timer.Start(1); // on a timer of its own now
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
}

QTEST_GUILESS_MAIN(TestDeadlines)
#include "tst_deadlines.moc"
