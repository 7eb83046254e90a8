#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelo::report {

// Times in a record are UTC and carried as milliseconds since
// 1970-01-01T00:00:00Z. The calendar is the proleptic Gregorian one of
// ISO 8601, computed here directly so that a million lines parse quickly and
// the result never depends on the local time zone.

// "2026-12-13T21:53:22.104Z": the date, "T", the time of day, an optional
// fraction of a second (1 to 9 digits, cut to whole milliseconds) and "Z".
// Years 0001 to 9999; no leap second. Nothing when the text is not such a
// time.
std::optional<std::int64_t> ParseUtcTime(std::string_view text);

// "2026-12-13 21:53:22.104" (no zone letter: the page says UTC once).
std::string UtcTimeText(std::int64_t msecs);
// "2026-12-13".
std::string UtcDateText(std::int64_t msecs);
// The time of day, "21:53:22.104", "21:53:22" or "21:53" (`parts` 4, 3, 2).
std::string UtcClockText(std::int64_t msecs, int parts);

// A length of time, "[D d ]HH:MM:SS.mmm"; negative lengths are shown as 0.
std::string DurationText(std::int64_t msecs);

constexpr std::int64_t MsPerSecond = 1000;
constexpr std::int64_t MsPerMinute = 60 * MsPerSecond;
constexpr std::int64_t MsPerHour = 60 * MsPerMinute;
constexpr std::int64_t MsPerDay = 24 * MsPerHour;

} // namespace tarvelo::report
