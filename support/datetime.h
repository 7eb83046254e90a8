#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace tarvelo {

// A local date and time as a count of days since 30 December 1899 00:00; the
// fraction is the time of day. The difference of two values is a duration in
// days held in the same type.
struct TDateTime {
    double Value = 0.0;

    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double days) : Value(days) {}

    // Local wall-clock time, to the millisecond.
    static TDateTime FromQDateTime(const QDateTime& local);
    QDateTime ToQDateTime() const;

    friend constexpr TDateTime operator-(TDateTime a, TDateTime b) {
        return TDateTime(a.Value - b.Value);
    }
    friend constexpr TDateTime operator+(TDateTime a, TDateTime b) {
        return TDateTime(a.Value + b.Value);
    }
    friend constexpr bool operator>(TDateTime a, TDateTime b) { return a.Value > b.Value; }
    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.Value == b.Value; }
};

constexpr double MSecsPerDay = 86400000.0;

// The user's short date and long time formats (Qt format strings), read from
// QLocale() (the default locale, which follows the system's unless set).
// LongTimeFormat never carries a time-zone part and always shows seconds.
struct FormatSettings {
    QString ShortDateFormat;
    QString LongTimeFormat;
    QChar DecimalSeparator = QLatin1Char('.');
    // The locale that renders month and day names, AM/PM and digits. Current()
    // sets the default locale; a hand-made value renders with the C locale.
    QLocale Locale = QLocale::c();

    static FormatSettings Current();
};

// Date-time text: the short date, then, unless hour, minute and second are all
// zero (milliseconds ignored), one blank and the long time.
QString DateTimeToStr(TDateTime value, const FormatSettings& settings = FormatSettings::Current());

// Duration text of a duration in days: whole milliseconds (rounded), whole days
// dropped, then "<h> H <m> Min <s> Sec " with the left-over milliseconds dropped.
QString DurationText(TDateTime duration);

} // namespace tarvelo
