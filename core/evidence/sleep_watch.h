#pragma once

#include "support/clock.h"

#include <cstdint>
#include <optional>

namespace tarvelo {

// A time the machine was suspended, found between two readings of the clocks.
struct Sleep {
    // How long the machine was suspended.
    int64_t durationMs = 0;
    // The reading that found it: the machine was awake again by then. The
    // sleep ended at or before it and began `durationMs` before its end.
    ClockReading foundAt;
};

// Finds the machine's sleeps from the clocks read at each tick: the time spent
// suspended (ClockReading::suspendedMs) grows by exactly the length of a
// sleep. A growth of more than a second between two readings is a sleep;
// smaller ones are the clocks' own rounding and are let pass.
class SleepWatch {
public:
    static constexpr int64_t ThresholdMs = 1000;

    // The sleep since the reading before this one, if there was one.
    std::optional<Sleep> Observe(const ClockReading& reading);

    // Forgets the readings, as at the start of a test.
    void Reset() { last_.reset(); }

private:
    std::optional<int64_t> last_;
};

} // namespace tarvelo
