// The machine's sleeps, from the clocks: the fake clock's Suspend() stands in
// for a suspend, since a test cannot put the machine to sleep.

#include "core/evidence/sleep_watch.h"
#include "fakes/fake_clock.h"

#include <QTest>

using namespace tarvelo;
using tarvelo::test::FakeClock;

class TestSleepWatch : public QObject {
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void systemClock();
};

void TestSleepWatch::steps_data() {
    // Between two readings: milliseconds awake, then milliseconds suspended.
    QTest::addColumn<int>("awakeMs");
    QTest::addColumn<int>("suspendedMs");
    QTest::addColumn<int>("sleepMs"); // what is found; 0 for nothing
    QTest::newRow("awake") << 5000 << 0 << 0;
    QTest::newRow("a second exactly is rounding") << 5000 << 1000 << 0;
    QTest::newRow("just over a second") << 0 << 1001 << 1001;
    QTest::newRow("a night") << 2000 << 8 * 3600 * 1000 << 8 * 3600 * 1000;
    // A wall-clock step is no sleep.
    QTest::newRow("long gap awake") << 3600 * 1000 << 0 << 0;
}

void TestSleepWatch::steps() {
    QFETCH(int, awakeMs);
    QFETCH(int, suspendedMs);
    QFETCH(int, sleepMs);
    FakeClock clock;
    SleepWatch watch;
    QVERIFY(!watch.Observe(clock.Read()));
    clock.Advance(awakeMs);
    clock.Suspend(suspendedMs);
    clock.StepWallClock(-2 * 3600 * 1000); // NTP, meanwhile: does not count
    const ClockReading after = clock.Read();
    const std::optional<Sleep> sleep = watch.Observe(after);
    QCOMPARE(sleep ? sleep->durationMs : 0, int64_t(sleepMs));
    if (sleep)
        QCOMPARE(sleep->foundAt.elapsedMs, after.elapsedMs);
    // Found once only.
    clock.Advance(1000);
    QVERIFY(!watch.Observe(clock.Read()));
}

void TestSleepWatch::systemClock() {
    // The machine's own clocks: this test does not suspend it, so the time
    // spent suspended does not grow by more than the rounding.
    const ClockReading first = SystemClock().Read();
    const ClockReading second = SystemClock().Read();
    QVERIFY(first.suspendedMs >= 0);
    SleepWatch watch;
    watch.Observe(first);
    QVERIFY(!watch.Observe(second));
}

QTEST_GUILESS_MAIN(TestSleepWatch)
#include "tst_sleep_watch.moc"
