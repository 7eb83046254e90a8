/*
 * Converts between the record's UTC text and milliseconds since 1970. Parsing checks the text's
 * shape first, then the ranges, and only then turns the date into a day number and adds the time
 * of day. Formatting goes the other way: a split into whole days and the rest of the day, then the
 * day number back into year, month and day. Durations skip the calendar. No function keeps state
 * between calls.
 */
#include "utctime.h"

#include <cstdio>

namespace tarvelo::report {

namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back (the well-known era-based conversion: 400-year eras of 146097 days).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, so a leap day ends its
    // year and shifts no later month.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, (153 * month + 2) / 5 gives the days before it: 31 for April, 61 for
    // May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    // Division cuts toward zero, so a negative day is moved down by 146096 first to land in the
    // era below.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool Digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& value) {
    if (pos + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

// Whole days and the milliseconds into the day, for times before 1970 too.
void Split(std::int64_t msecs, std::int64_t& days, std::int64_t& ofDay) {
    days = msecs / MsPerDay;
    ofDay = msecs % MsPerDay;
    // -1 divides into day 0 and remainder -1; borrowing a day makes it day -1 at 86399999, which
    // is 1969-12-31 23:59:59.999.
    if (ofDay < 0) {
        ofDay += MsPerDay;
        --days;
    }
}

} // namespace

std::optional<std::int64_t> ParseUtcTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS
    unsigned year, month, day, hour, minute, second;
    // The length test comes before any single character is indexed. 20 is the shortest form,
    // without a fraction, so text[19] below exists too.
    if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        text[10] != 'T' || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    unsigned msecs = 0;
    if (text[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (digits < 3)
                msecs = msecs * 10 + static_cast<unsigned>(text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 9)
            return std::nullopt;
        // A short fraction is scaled up: .5 arrives as 5 and becomes 500, while .1239 was already
        // cut to 123.
        for (; digits < 3; ++digits)
            msecs *= 10;
    }
    // The size is compared first: a fraction with nothing after it leaves pos at the end of the
    // text, where text[pos] must not be read.
    if (pos + 1 != text.size() || text[pos] != 'Z')
        return std::nullopt;
    // The month is checked before DaysInMonth, which uses it as an array index.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(year, month, day);
    return days * MsPerDay + hour * MsPerHour + minute * MsPerMinute + second * MsPerSecond + msecs;
}

std::string UtcDateText(std::int64_t msecs) {
    std::int64_t days, ofDay;
    Split(msecs, days, ofDay);
    const Civil c = CivilFromDays(days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.Year), c.Month,
                  c.Day);
    return buf;
}

std::string UtcClockText(std::int64_t msecs, int parts) {
    std::int64_t days, ofDay;
    Split(msecs, days, ofDay);
    const int h = static_cast<int>(ofDay / MsPerHour);
    const int m = static_cast<int>(ofDay / MsPerMinute % 60);
    const int s = static_cast<int>(ofDay / MsPerSecond % 60);
    const int ms = static_cast<int>(ofDay % 1000);
    char buf[32];
    if (parts <= 2)
        std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
    else if (parts == 3)
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, ms);
    return buf;
}

std::string UtcTimeText(std::int64_t msecs) {
    return UtcDateText(msecs) + ' ' + UtcClockText(msecs, 4);
}

std::string DurationText(std::int64_t msecs) {
    if (msecs < 0)
        msecs = 0;
    const long long days = msecs / MsPerDay;
    // Each unit is taken modulo the next larger one: 90061001 gives 1 day and 25 % 24 = 1 hour,
    // shown as "1 d 01:01:01.001".
    const int h = static_cast<int>(msecs / MsPerHour % 24);
    const int m = static_cast<int>(msecs / MsPerMinute % 60);
    const int s = static_cast<int>(msecs / MsPerSecond % 60);
    const int ms = static_cast<int>(msecs % 1000);
    char buf[64];
    if (days > 0)
        std::snprintf(buf, sizeof buf, "%lld d %02d:%02d:%02d.%03d", days, h, m, s, ms);
    else
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, m, s, ms);
    return buf;
}

} // namespace tarvelo::report
