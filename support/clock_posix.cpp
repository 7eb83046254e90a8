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
        return {TDateTime::FromQDateTime(utc.toLocalTime()), utc, ElapsedMs(), SuspendedMs()};
    }
    int64_t ElapsedMs() const override {
        // CLOCK_BOOTTIME: never set, never steps, and counts while suspended,
        // so an outage over a sleep or a clock change is measured at its true
        // length.
        return Milliseconds(CLOCK_BOOTTIME);
    }
    int64_t SuspendedMs() const override {
        // CLOCK_MONOTONIC stops while the machine is suspended; CLOCK_BOOTTIME
        // does not. Read in that order, the difference never comes out short
        // by the time between the two calls.
        const int64_t monotonic = Milliseconds(CLOCK_MONOTONIC);
        const int64_t boottime = Milliseconds(CLOCK_BOOTTIME);
        return boottime > monotonic ? boottime - monotonic : 0;
    }

private:
    static int64_t Milliseconds(clockid_t id) {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }
};

} // namespace

Clock& SystemClock() {
    static PosixClock clock;
    return clock;
}

} // namespace tarvelo
