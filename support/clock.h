#pragma once

#include "datetime.h"

#include <cstdint>

namespace tarvelo {

// The clocks read once for one event, so that the time shown for it and the
// time it is measured by belong to the same moment.
struct ClockReading {
    TDateTime local;         // as Now()
    QDateTime utc;           // as NowUtc()
    int64_t elapsedMs;       // as ElapsedMs()
    int64_t suspendedMs = 0; // as SuspendedMs()
};

// Where the monitoring takes the time from. Local time is for what is shown and
// logged; the elapsed count measures durations and does not jump when the wall
// clock is set or daylight saving changes.
class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time, to the millisecond.
    virtual TDateTime Now() const = 0;
    // Milliseconds on a clock that only moves forward and keeps counting while
    // the machine sleeps.
    virtual int64_t ElapsedMs() const = 0;
    // The same moment as Now(), in UTC, to the millisecond: for records that
    // are read on other machines and in other time zones.
    virtual QDateTime NowUtc() const { return Now().ToQDateTime().toUTC(); }
    // Milliseconds the machine has spent suspended since it started: how much
    // further the elapsed count has gone than a clock that stops during a
    // sleep. 0 where the system does not tell.
    virtual int64_t SuspendedMs() const { return 0; }
    // All of them at one moment.
    virtual ClockReading Read() const {
        const TDateTime local = Now();
        return {local, local.ToQDateTime().toUTC(), ElapsedMs(), SuspendedMs()};
    }
};

// The machine's clocks.
Clock& SystemClock();

} // namespace tarvelo
