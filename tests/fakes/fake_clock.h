#pragma once

#include "support/clock.h"

#include <cstdint>

namespace tarvelo::test {

// A clock the test moves by hand. Local time and the elapsed count move
// together unless the test steps the wall clock alone (daylight saving, a
// clock adjustment).
class FakeClock final : public Clock {
public:
    explicit FakeClock(const QDateTime& start = QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)))
        : Local(TDateTime::FromQDateTime(start)) {}

    TDateTime Now() const override { return Local; }
    int64_t ElapsedMs() const override { return Elapsed; }
    int64_t SuspendedMs() const override { return Suspended; }

    void Advance(int64_t ms) {
        Local = TDateTime(Local.Value + static_cast<double>(ms) / MSecsPerDay);
        Elapsed += ms;
    }
    // The machine sleeps for `ms`: the wall clock and the elapsed count move
    // on, and so does the time spent suspended.
    void Suspend(int64_t ms) {
        Advance(ms);
        Suspended += ms;
    }
    void StepWallClock(int64_t ms) {
        Local = TDateTime(Local.Value + static_cast<double>(ms) / MSecsPerDay);
    }
    void Set(const QDateTime& local) { Local = TDateTime::FromQDateTime(local); }

private:
    TDateTime Local;
    int64_t Elapsed = 1000000;
    int64_t Suspended = 0;
};

} // namespace tarvelo::test
