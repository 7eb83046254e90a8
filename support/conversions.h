#pragma once

#include <QChar>
#include <QString>
#include <cstdint>

namespace tarvelo {

// Strict integer conversion: leading blanks, an optional "+" or "-", then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X", and
// nothing after the digits. Decimal values must fit 32 signed bits; hexadecimal
// ones may use all 32 bits ("$FFFFFFFF" is -1).
// Throws EConvertError("'<text>' is not a valid integer value").
int32_t StrToInt(const QString& text);

// Decimal conversion: leading and trailing blanks, an optional sign, digits with
// an optional fraction after `decimalSeparator`, an optional exponent ("E" or "e",
// optional sign, digits). A lone separator, with or without a sign, reads as 0.
// Only blanks (not tabs) are skipped and only ASCII digits count. A value too
// large for a double fails; one too small to tell from zero reads as 0. The C
// library's locale plays no part.
// Throws EConvertError("'<text>' is not a valid floating point value").
double StrToFloat(const QString& text, QChar decimalSeparator);

} // namespace tarvelo
