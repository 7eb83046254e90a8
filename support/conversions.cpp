#include "conversions.h"

#include "exception.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>

namespace tarvelo {

namespace {

[[noreturn]] void ThrowNotInteger(const QString& text) {
    throw EConvertError(("'" + text + "' is not a valid integer value").toStdString());
}

[[noreturn]] void ThrowNotFloat(const QString& text) {
    throw EConvertError(("'" + text + "' is not a valid floating point value").toStdString());
}

// Only ASCII digits count: QChar::isDigit() would also take other scripts'.
bool IsDecimalDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The value of an ASCII hexadecimal digit, or -1.
int HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

// The power of ten of the leading significant digit of a plain ASCII decimal
// ("123.4e5" gives 7, "0.05" gives -2), saturating far beyond any double.
// Only asked for numbers that are not zero.
int64_t DecimalExponent(const std::string& ascii) {
    constexpr int64_t Saturation = 1000000000;
    int64_t exponent = 0;
    const size_t e = ascii.find('e');
    if (e != std::string::npos) {
        size_t k = e + 1;
        bool negative = false;
        if (k < ascii.size() && (ascii[k] == '+' || ascii[k] == '-')) {
            negative = ascii[k] == '-';
            ++k;
        }
        for (; k < ascii.size(); ++k) {
            exponent = std::min(exponent * 10 + (ascii[k] - '0'), Saturation);
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    const std::string mantissa = ascii.substr(0, e);
    const size_t point = std::min(mantissa.find('.'), mantissa.size());
    const size_t lead = mantissa.find_first_of("123456789");
    if (lead == std::string::npos) {
        return exponent;
    }
    const auto shift =
        lead < point ? static_cast<int64_t>(point - lead - 1) : -static_cast<int64_t>(lead - point);
    return exponent + shift;
}

} // namespace

int32_t StrToInt(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text.at(i) == QLatin1Char(' ')) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    // Hexadecimal prefix: "$", "x", "X", "0x", "0X".
    bool hex = false;
    if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i) == QLatin1Char('x') ||
                  text.at(i) == QLatin1Char('X'))) {
        hex = true;
        i += 1;
    } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
               (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }

    if (i == n) {
        ThrowNotInteger(text); // no digits at all
    }

    if (hex) {
        // Up to 32 bits, taken as the bit pattern of a signed value, so
        // "$FFFFFFFF" is -1; the sign negates that pattern.
        uint32_t value = 0;
        for (; i < n; ++i) {
            const int d = HexDigitValue(text.at(i));
            if (d < 0 || value > 0x0FFFFFFFu) {
                ThrowNotInteger(text);
            }
            value = value << 4 | static_cast<uint32_t>(d);
        }
        if (negative) {
            value = 0u - value;
        }
        return static_cast<int32_t>(value);
    }

    // Decimal: the signed value must fit 32 bits.
    const int64_t limit = negative ? 2147483648LL : 2147483647LL;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        const QChar c = text.at(i);
        if (!IsDecimalDigit(c)) {
            ThrowNotInteger(text);
        }
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        if (magnitude > limit) {
            ThrowNotInteger(text);
        }
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

double StrToFloat(const QString& text, QChar decimalSeparator) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) {
        ++begin;
    }
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) {
        --end;
    }

    // The text is rebuilt as plain ASCII in the form std::from_chars reads,
    // which does not depend on the C library's locale.
    std::string ascii;
    ascii.reserve(static_cast<size_t>(end - begin) + 2);
    qsizetype i = begin;
    bool negative = false;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }

    qsizetype mantissaDigits = 0;
    while (i < end && IsDecimalDigit(text.at(i))) {
        ascii += static_cast<char>(text.at(i).unicode());
        ++mantissaDigits;
        ++i;
    }
    bool separator = false;
    if (i < end && text.at(i) == decimalSeparator) {
        separator = true;
        ascii += '.';
        ++i;
        while (i < end && IsDecimalDigit(text.at(i))) {
            ascii += static_cast<char>(text.at(i).unicode());
            ++mantissaDigits;
            ++i;
        }
    }

    if (mantissaDigits == 0) {
        // The separator alone, with or without a sign, reads as zero; that
        // is how a fraction such as ".5" begins when it is typed.
        if (separator && i == end) {
            return negative ? -0.0 : 0.0;
        }
        ThrowNotFloat(text);
    }

    if (i < end && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
        ascii += 'e';
        ++i;
        if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
            ascii += static_cast<char>(text.at(i).unicode());
            ++i;
        }
        qsizetype exponentDigits = 0;
        while (i < end && IsDecimalDigit(text.at(i))) {
            ascii += static_cast<char>(text.at(i).unicode());
            ++exponentDigits;
            ++i;
        }
        if (exponentDigits == 0) {
            ThrowNotFloat(text);
        }
    }
    if (i != end) {
        ThrowNotFloat(text);
    }

    double value = 0.0;
    const char* first = ascii.data();
    const char* last = first + ascii.size();
    const std::from_chars_result result =
        std::from_chars(first, last, value, std::chars_format::general);
    if (result.ptr != last) {
        ThrowNotFloat(text);
    }
    if (result.ec == std::errc::result_out_of_range) {
        // Too large for a double fails; too small to tell from zero reads as
        // zero, the nearest double.
        if (DecimalExponent(ascii) < 0) {
            return negative ? -0.0 : 0.0;
        }
        ThrowNotFloat(text);
    }
    if (result.ec != std::errc()) {
        ThrowNotFloat(text);
    }
    return negative ? -value : value;
}

} // namespace tarvelo
