#include "core/evidence/sleep_watch.h"

namespace tarvelo {

std::optional<Sleep> SleepWatch::Observe(const ClockReading& reading) {
    const std::optional<int64_t> before = last_;
    // The count only grows; should a reading come out smaller, measure from
    // the smaller one, so that it cannot hide the next sleep.
    last_ = reading.suspendedMs;
    if (!before || reading.suspendedMs - *before <= ThresholdMs)
        return std::nullopt;
    return Sleep{reading.suspendedMs - *before, reading};
}

} // namespace tarvelo
