/*
 * Turns the typed delay and time-out into milliseconds, throwing EConvertError for text that gives
 * no usable number. Neither function keeps state: each returns a struct whose flag or kind tells
 * the caller whether the default was taken.
 */
#include "parameters.h"

#include "support/conversions.h"
#include "support/exception.h"

#include <cmath>

namespace tarvelo {

DelaySetting InterpretDelay(const QString& text) {
    const int32_t v = StrToInt(text);
    if (v < 0 || v > 999)
        throw EConvertError(
            (QStringLiteral("'") + text +
             QStringLiteral("' is out of range for Ping Delay: enter whole seconds from 0 to 999"))
                .toStdString());
    DelaySetting setting;
    // For 0 the struct's initial 5000 ms stays; 999 gives 999000, far below the limit of uint32_t.
    if (v != 0)
        setting.intervalMs = static_cast<uint32_t>(v) * 1000;
    else
        setting.replacedByDefault = true;
    return setting;
}

TimeoutSetting InterpretTimeout(const QString& text, QChar decimalSeparator) {
    double seconds = 0.0;
    if (!text.isEmpty())
        seconds = StrToFloat(text, decimalSeparator);
    TimeoutSetting setting;
    if (!text.isEmpty() && seconds != 0.0) {
        const double ms = std::round(seconds * 1000.0);
        // The negated range also refuses a NaN. "0.0004" rounds to 0 ms and throws here, whereas a
        // plain 0 has gone to the default.
        if (!(ms >= 1.0 && ms <= 999000.0))
            throw EConvertError((QStringLiteral("'") + text +
                                 QStringLiteral("' is out of range for Ping Timeout: enter "
                                                "seconds from 0.001 to 999"))
                                    .toStdString());
        setting.timeoutMs = static_cast<int32_t>(ms);
    } else if (text != QStringLiteral(".")) {
        setting.kind = TimeoutSetting::Default;
    } else {
        setting.kind = TimeoutSetting::Unchanged;
    }
    return setting;
}

} // namespace tarvelo
