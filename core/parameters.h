#pragma once

#include <QChar>
#include <QString>

#include <cstdint>

namespace tarvelo {

// The delay between pings a text asks for: whole seconds from 0 to 999, also
// in hexadecimal ("$A", "0x0A"); 0 means the default of 5 s, and the text then
// reads as the default. Throws EConvertError with the words the user sees for
// a text that is not such a number.
struct DelaySetting {
    uint32_t intervalMs = 5000;
    bool replacedByDefault = false;
};
DelaySetting InterpretDelay(const QString& text);

// The ping time-out a text asks for: seconds with a fraction (after
// `decimalSeparator`), from 0.001 to 999. An empty text or 0 means the default
// of 3 s, and the text then reads as the default; a lone separator (on the
// way to ".5") changes nothing. Throws EConvertError as InterpretDelay does.
struct TimeoutSetting {
    enum Kind { Set, Default, Unchanged };
    Kind kind = Set;
    int32_t timeoutMs = 3000;
};
TimeoutSetting InterpretTimeout(const QString& text, QChar decimalSeparator);

} // namespace tarvelo
