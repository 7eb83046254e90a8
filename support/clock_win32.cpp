#include "clock.h"

#include <windows.h>

namespace tarvelo {
namespace {

class Win32Clock final : public Clock {
public:
    TDateTime Now() const override {
        return TDateTime::FromQDateTime(QDateTime::currentDateTime());
    }
    int64_t ElapsedMs() const override {
        // Milliseconds since boot, counting while the machine sleeps.
        return static_cast<int64_t>(GetTickCount64());
    }
};

} // namespace

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}

} // namespace tarvelo
