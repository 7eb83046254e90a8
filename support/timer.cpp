#include "timer.h"

#include <limits>

namespace tarvelo {

TTimer::TTimer(QObject* parent) : QObject(parent) {
    Timer.setTimerType(Qt::PreciseTimer);
    connect(&Timer, &QTimer::timeout, this, [this] {
        if (OnTimer)
            OnTimer(this);
    });
    Update();
}

void TTimer::SetEnabled(bool value) {
    if (value == Enabled)
        return;
    Enabled = value;
    Update();
}

void TTimer::SetInterval(uint32_t value) {
    if (value == Interval)
        return;
    Interval = value;
    Update();
}

void TTimer::Update() {
    Timer.stop();
    if (!Enabled || Interval == 0)
        return;
    // QTimer counts in int milliseconds; longer periods (more than 24 days)
    // are cut to the longest it can wait.
    const auto limit = static_cast<uint32_t>(std::numeric_limits<int>::max());
    Timer.start(static_cast<int>(Interval > limit ? limit : Interval));
}

} // namespace tarvelo
