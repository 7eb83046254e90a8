#include "datetime.h"

#include <QDate>
#include <QTime>
#include <cmath>
#include <cstdint>

namespace tarvelo {

namespace {

constexpr int64_t MSecsPerDayInt = 86400000;

// Day zero of the date-time value.
QDate Epoch() {
    return QDate(1899, 12, 30);
}

// Splits a value into its date and its time of day, rounded to the millisecond.
// The integer part (toward zero) is the date and the absolute value of the
// fraction the time, so -1.25 is 29 December 1899 06:00. Returns false for
// values that name no date (not finite, or beyond any calendar QDate handles).
bool SplitValue(double value, QDate& date, QTime& time) {
    // About 25 million years either way: far inside QDate's range and small
    // enough that the millisecond count is exact in a double and fits int64_t.
    constexpr double Limit = 9.0e9;
    if (!std::isfinite(value) || std::fabs(value) > Limit) {
        return false;
    }
    const auto msecs = static_cast<int64_t>(std::round(value * MSecsPerDay));
    const int64_t days = msecs / MSecsPerDayInt; // toward zero
    const int64_t timeMs = std::llabs(msecs % MSecsPerDayInt);
    date = Epoch().addDays(days);
    time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(timeMs));
    return date.isValid() && time.isValid();
}

// Removes the time-zone part ("t", possibly written "(t)" or "[t]", with the
// blanks or comma that tie it to the rest) from a Qt time format. Quoted
// literal text is left alone.
QString WithoutTimeZone(const QString& format) {
    QString out;
    out.reserve(format.size());
    bool quoted = false;
    // Length of `out` up to which characters are quoted text and must stay.
    qsizetype protectedUpTo = 0;
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out.append(c);
            protectedUpTo = out.size();
            ++i;
            continue;
        }
        if (quoted || c != QLatin1Char('t')) {
            out.append(c);
            if (quoted) {
                protectedUpTo = out.size();
            }
            ++i;
            continue;
        }
        // A run of 't' outside quotes: the zone.
        qsizetype end = i;
        while (end < n && format.at(end) == QLatin1Char('t')) {
            ++end;
        }
        // "(t)" or "[t]": the brackets go with it.
        if (out.size() > protectedUpTo && end < n) {
            const QChar open = out.back();
            const QChar close = format.at(end);
            if ((open == QLatin1Char('(') && close == QLatin1Char(')')) ||
                (open == QLatin1Char('[') && close == QLatin1Char(']'))) {
                out.chop(1);
                ++end;
            }
        }
        // The separator before it, or after it when the zone comes first.
        const qsizetype before = out.size();
        while (out.size() > protectedUpTo &&
               (out.back() == QLatin1Char(' ') || out.back() == QLatin1Char(','))) {
            out.chop(1);
        }
        if (out.size() == before) {
            while (end < n &&
                   (format.at(end) == QLatin1Char(' ') || format.at(end) == QLatin1Char(','))) {
                ++end;
            }
        }
        i = end;
    }
    return out.trimmed();
}

// Whether a Qt time format shows seconds ("s" outside quoted text).
bool ShowsSeconds(const QString& format) {
    bool quoted = false;
    for (const QChar c : format) {
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (!quoted && c == QLatin1Char('s')) {
            return true;
        }
    }
    return false;
}

} // namespace

TDateTime TDateTime::FromQDateTime(const QDateTime& local) {
    if (!local.isValid()) {
        return TDateTime();
    }
    const QDateTime wall = local.timeSpec() == Qt::LocalTime ? local : local.toLocalTime();
    const auto days = static_cast<double>(Epoch().daysTo(wall.date()));
    const double fraction = wall.time().msecsSinceStartOfDay() / MSecsPerDay;
    // The fraction is the time of day whichever side of day zero the date is.
    return TDateTime(days >= 0 ? days + fraction : days - fraction);
}

QDateTime TDateTime::ToQDateTime() const {
    QDate date;
    QTime time;
    if (!SplitValue(Value, date, time)) {
        return QDateTime();
    }
    return QDateTime(date, time, Qt::LocalTime);
}

FormatSettings FormatSettings::Current() {
    const QLocale locale;
    FormatSettings settings;
    settings.Locale = locale;
    settings.ShortDateFormat = locale.dateFormat(QLocale::ShortFormat);
    QString time = WithoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    if (!ShowsSeconds(time)) {
        time = QStringLiteral("HH:mm:ss");
    }
    settings.LongTimeFormat = time;
    const QString point = locale.decimalPoint();
    settings.DecimalSeparator = point.size() == 1 ? point.at(0) : QLatin1Char('.');
    return settings;
}

QString DateTimeToStr(TDateTime value, const FormatSettings& settings) {
    QDate date;
    QTime time;
    if (!SplitValue(value.Value, date, time)) {
        return QString();
    }
    // Rendered from the parts, not through a local QDateTime, so that a time
    // inside a daylight-saving gap is shown as stored rather than shifted.
    QString text = settings.Locale.toString(date, settings.ShortDateFormat);
    if (time.hour() != 0 || time.minute() != 0 || time.second() != 0) {
        text += QLatin1Char(' ');
        text += settings.Locale.toString(time, settings.LongTimeFormat);
    }
    return text;
}

QString DurationText(TDateTime duration) {
    // Whole milliseconds, then the whole days of the absolute value dropped.
    // std::fmod is exact, so even absurd durations keep a correct remainder.
    const double msecs = std::round(duration.Value * MSecsPerDay);
    double rest = std::fmod(std::fabs(msecs), MSecsPerDay);
    if (!std::isfinite(rest)) {
        rest = 0.0; // not a number or infinite: nothing sensible to show
    }
    const auto ms = static_cast<int64_t>(rest);
    const int64_t hours = ms / 3600000;
    const int64_t minutes = ms % 3600000 / 60000;
    const int64_t seconds = ms % 60000 / 1000;
    return QStringLiteral("%1 H %2 Min %3 Sec ").arg(hours).arg(minutes).arg(seconds);
}

} // namespace tarvelo
