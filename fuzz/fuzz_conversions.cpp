// The number conversions behind the delay and time-out fields, on any text,
// against plain readings of the grammar their header describes: a regular
// expression decides whether a text is a number, and the C library's own
// conversions give its value. Only EConvertError may leave them, with the
// text quoted in its message.
//
// Input: one byte of flags (bit 0: the rest is UTF-16 rather than UTF-8),
// then the text.

#include "check.h"
#include "text.h"

#include "support/conversions.h"
#include "support/exception.h"

#include <QRegularExpression>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <optional>
#include <string>

using namespace tarvelo;

namespace {

std::string Ascii(const QString& digits) {
    return digits.toStdString(); // only ASCII digits reach here
}

// Leading zeros dropped; "0" for all zeros.
QString Significant(const QString& digits) {
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits.at(i) == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

std::optional<int32_t> ReferenceInteger(const QString& text) {
    static const QRegularExpression grammar(QRegularExpression::anchoredPattern(
        QStringLiteral(" *([+-]?)(?:(\\$|0?[xX])([0-9A-Fa-f]+)|([0-9]+))")));
    const QRegularExpressionMatch m = grammar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const bool negative = m.captured(1) == QLatin1String("-");
    if (m.capturedLength(3) > 0) {
        const QString digits = Significant(m.captured(3));
        if (digits.size() > 8)
            return std::nullopt;
        auto value = static_cast<uint32_t>(std::strtoul(Ascii(digits).c_str(), nullptr, 16));
        if (negative)
            value = 0u - value;
        return static_cast<int32_t>(value);
    }
    const QString digits = Significant(m.captured(4));
    if (digits.size() > 10)
        return std::nullopt;
    const auto magnitude = static_cast<int64_t>(std::strtoull(Ascii(digits).c_str(), nullptr, 10));
    if (magnitude > (negative ? 2147483648LL : 2147483647LL))
        return std::nullopt;
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// The value of a decimal text, or nothing when it is none; `tiny` when the
// value lies below the smallest normal double (zero included).
std::optional<double> ReferenceFloat(const QString& text, QChar separator, bool& tiny) {
    tiny = false;
    const QString s = QRegularExpression::escape(QString(separator));
    const QRegularExpression lone(QRegularExpression::anchoredPattern(" *[+-]?" + s + " *"));
    const QRegularExpression grammar(QRegularExpression::anchoredPattern(
        " *([+-]?)(?:([0-9]+)(?:" + s + "([0-9]*))?|" + s + "([0-9]+))(?:[eE]([+-]?[0-9]+))? *"));
    if (lone.match(text).hasMatch()) {
        tiny = true;
        return 0.0;
    }
    const QRegularExpressionMatch m = grammar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Digits on at least one side of the point, as strtod reads them.
    std::string c = Ascii(m.captured(1)) + Ascii(m.captured(2)) + "." + Ascii(m.captured(3)) +
                    Ascii(m.captured(4));
    if (m.capturedLength(5) > 0)
        c += "e" + Ascii(m.captured(5));
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", nullptr);
    const double value = strtod_l(c.c_str(), nullptr, posix);
    if (std::isinf(value))
        return std::nullopt;
    tiny = std::fabs(value) < DBL_MIN;
    return value;
}

// The message as what() gives it: a C string, so a text with a zero
// character in it is quoted up to there.
bool SameMessage(const std::exception& e, const QString& expected) {
    return std::strcmp(e.what(), expected.toStdString().c_str()) == 0;
}

void CheckInteger(const QString& text) {
    const std::optional<int32_t> expected = ReferenceInteger(text);
    try {
        const int32_t value = StrToInt(text);
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(value == *expected);
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(SameMessage(e, "'" + text + "' is not a valid integer value"));
    }
}

void CheckFloat(const QString& text, QChar separator) {
    bool tiny = false;
    const std::optional<double> expected = ReferenceFloat(text, separator, tiny);
    try {
        const double value = StrToFloat(text, separator);
        FUZZ_CHECK(expected.has_value());
        FUZZ_CHECK(std::isfinite(value));
        // Below the normal range the conversion may read zero.
        FUZZ_CHECK(value == *expected || (tiny && value == 0.0));
    } catch (const EConvertError& e) {
        FUZZ_CHECK(!expected.has_value());
        FUZZ_CHECK(SameMessage(e, "'" + text + "' is not a valid floating point value"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QString text = TextFromBytes(data + 1, size - 1, (data[0] & 1) != 0);
    CheckInteger(text);
    CheckFloat(text, QLatin1Char('.'));
    CheckFloat(text, QLatin1Char(','));
    return 0;
}
