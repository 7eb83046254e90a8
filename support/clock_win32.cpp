#include "clock.h"

#include "windows_api.h"

namespace tarvelo {
namespace {

class Win32Clock final : public Clock {
public:
    TDateTime Now() const override {
        return TDateTime::FromQDateTime(QDateTime::currentDateTime());
    }
    int64_t ElapsedMs() const override {
        // Milliseconds since boot, counting while the machine sleeps.
        return win32::TickCountMs();
    }
};

} // namespace

Clock& SystemClock() {
    static Win32Clock clock;
    return clock;
}

} // namespace tarvelo
