#include "clock.h"

#include <time.h>

namespace tarvelo {
namespace {

class PosixClock final : public Clock {
public:
    TDateTime Now() const override {
        return TDateTime::FromQDateTime(QDateTime::currentDateTime());
    }
    QDateTime NowUtc() const override { return QDateTime::currentDateTimeUtc(); }
    ClockReading Read() const override {
        // Local time from the UTC reading, not read again: the two name the
        // same millisecond, and an hour that daylight saving repeats is no
        // puzzle in this direction.
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        return {TDateTime::FromQDateTime(utc.toLocalTime()), utc, ElapsedMs()};
    }
    int64_t ElapsedMs() const override {
        // CLOCK_BOOTTIME: never set, never steps, and counts while suspended,
        // so an outage over a sleep or a clock change is measured at its true
        // length.
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

} // namespace

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}

} // namespace tarvelo
