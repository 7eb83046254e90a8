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

    void Advance(int64_t ms) {
        Local = TDateTime(Local.Value + static_cast<double>(ms) / MSecsPerDay);
        Elapsed += ms;
    }
    void StepWallClock(int64_t ms) {
        Local = TDateTime(Local.Value + static_cast<double>(ms) / MSecsPerDay);
    }
    void Set(const QDateTime& local) { Local = TDateTime::FromQDateTime(local); }

private:
    TDateTime Local;
    int64_t Elapsed = 1000000;
};

} // namespace tarvelo::test
