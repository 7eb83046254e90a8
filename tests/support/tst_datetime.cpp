/*
 * Checks dates kept as a number of days, with the time of day as the fraction, and the texts made
 * from them. Table rows feed DurationText, DateTimeToStr and the conversions from and to
 * QDateTime, while another test compares FormatSettings::Current with the formats expected for
 * several locales. Durations are tested both from plain numbers and as the difference of two
 * converted dates. The default QLocale is shared by all tests, so it is reset after each one.
 */
#include "support/datetime.h"

#include <QtTest>
#include <cmath>
#include <limits>

using tarvelo::DateTimeToStr;
using tarvelo::DurationText;
using tarvelo::FormatSettings;
using tarvelo::MSecsPerDay;
using tarvelo::TDateTime;

namespace {

// A duration given in milliseconds, as a value in days.
TDateTime Ms(double msecs) {
    return TDateTime(msecs / MSecsPerDay);
}

constexpr double Hour = 3600000.0;
constexpr double Min = 60000.0;
constexpr double Sec = 1000.0;

QDateTime Local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

} // namespace

class TestDateTime : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each row, also after a failed one, so a locale set by
    // currentSettings does not reach the next row.
    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void durationText_data();
    void durationText();
    void durationBetween_data();
    void durationBetween();
    void dateTimeToStr_data();
    void dateTimeToStr();
    void currentSettings_data();
    void currentSettings();
    void fromAndToQDateTime_data();
    void fromAndToQDateTime();
    void valuesWithoutDate();
};

// The expected texts follow one sequence: round to whole milliseconds, drop the sign and the whole
// days, then cut down to seconds. So 3900 ms gives 3 Sec, but 59999.6 ms becomes 60000 and gives 1
// Min 0 Sec. The text ends with a blank.
void TestDateTime::durationText_data() {
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("text");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("zero") << 0.0 << "0 H 0 Min 0 Sec ";
    QTest::newRow("1 h 2 min 3.9 s") << Ms(Hour + 2 * Min + 3900).Value << "1 H 2 Min 3 Sec ";
    QTest::newRow("exactly 24 h") << 1.0 << "0 H 0 Min 0 Sec ";
    QTest::newRow("59.9996 s rounds up") << Ms(59999.6).Value << "0 H 1 Min 0 Sec ";
    QTest::newRow("59.4 s") << Ms(59400).Value << "0 H 0 Min 59 Sec ";
    QTest::newRow("half a ms rounds up") << Ms(999.5).Value << "0 H 0 Min 1 Sec ";
    QTest::newRow("25 h 10 s loses the day")
        << Ms(25 * Hour + 10 * Sec).Value << "1 H 0 Min 10 Sec ";
    QTest::newRow("23:59:59.999") << Ms(24 * Hour - 1).Value << "23 H 59 Min 59 Sec ";
    // 86399999.6 ms rounds up to 86400000, a full day. Whole days must still be dropped after the
    // rounding, or this would read 24 H.
    QTest::newRow("23:59:59.9996 rounds to a day")
        << Ms(24 * Hour - 0.4).Value << "0 H 0 Min 0 Sec ";
    QTest::newRow("negative 1 h 2 min 3 s")
        << -Ms(Hour + 2 * Min + 3 * Sec).Value << "1 H 2 Min 3 Sec ";
    QTest::newRow("negative 25 h 10 s") << -Ms(25 * Hour + 10 * Sec).Value << "1 H 0 Min 10 Sec ";
    QTest::newRow("negative 59.9996 s") << -Ms(59999.6).Value << "0 H 1 Min 0 Sec ";
    // Near a million, neighbouring doubles are about 1.2e-10 days or 0.01 ms apart, so the second
    // is slightly off and is recovered by rounding to milliseconds.
    QTest::newRow("a million days and 1 s") << 1e6 + Ms(Sec).Value << "0 H 0 Min 1 Sec ";
    // 2^70 whole days: far more milliseconds than 64 bits hold.
    QTest::newRow("2^70 days") << std::ldexp(1.0, 70) << "0 H 0 Min 0 Sec ";
    // Values that are not finite have no meaningful parts and converting them to an integer is
    // undefined in C++, so they read as zero.
    QTest::newRow("not a number") << nan << "0 H 0 Min 0 Sec ";
    QTest::newRow("infinite") << inf << "0 H 0 Min 0 Sec ";
}

void TestDateTime::durationText() {
    QFETCH(double, days);
    QFETCH(QString, text);
    QCOMPARE(DurationText(TDateTime(days)), text);
}

// Outages are differences of two wall-clock values.
void TestDateTime::durationBetween_data() {
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    QTest::addColumn<QString>("text");

    QTest::newRow("across midnight")
        << Local(2024, 3, 1, 23, 59, 50) << Local(2024, 3, 2, 0, 0, 5) << "0 H 0 Min 15 Sec ";
    QTest::newRow("across a year end")
        << Local(2023, 12, 31, 23, 59, 50) << Local(2024, 1, 1, 0, 0, 5) << "0 H 0 Min 15 Sec ";
    QTest::newRow("across 29 February")
        << Local(2024, 2, 28, 22, 0, 0) << Local(2024, 3, 1, 1, 2, 3) << "3 H 2 Min 3 Sec ";
    QTest::newRow("25 hours 10 seconds")
        << Local(2024, 3, 1, 12, 0, 0) << Local(2024, 3, 2, 13, 0, 10) << "1 H 0 Min 10 Sec ";
    QTest::newRow("0.9 s across midnight") << Local(2024, 3, 1, 23, 59, 59, 500)
                                           << Local(2024, 3, 2, 0, 0, 0, 400) << "0 H 0 Min 0 Sec ";
    QTest::newRow("backwards") << Local(2024, 3, 2, 0, 0, 5) << Local(2024, 3, 1, 23, 59, 50)
                               << "0 H 0 Min 15 Sec ";
}

void TestDateTime::durationBetween() {
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    QFETCH(QString, text);
    // Doubles near 45352 are spaced about 0.6 microseconds apart, so a difference of 15 s can come
    // out slightly below 15. Cutting to seconds without first rounding to milliseconds could then
    // show 14.
    const TDateTime d = TDateTime::FromQDateTime(to) - TDateTime::FromQDateTime(from);
    QCOMPARE(DurationText(d), text);
}

void TestDateTime::dateTimeToStr_data() {
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");

    const QString iso = QStringLiteral("yyyy-MM-dd");
    const QString hms = QStringLiteral("HH:mm:ss");

    QTest::newRow("midnight is the date alone")
        << iso << hms << Local(2024, 3, 1, 0, 0, 0) << "2024-03-01";
    // The time is left out when hours, minutes and seconds are zero, whatever the milliseconds.
    // The next three rows set one of these parts each, and each brings the time back.
    QTest::newRow("milliseconds after midnight ignored")
        << iso << hms << Local(2024, 3, 1, 0, 0, 0, 999) << "2024-03-01";
    QTest::newRow("one second after midnight")
        << iso << hms << Local(2024, 3, 1, 0, 0, 1) << "2024-03-01 00:00:01";
    QTest::newRow("one minute after midnight")
        << iso << hms << Local(2024, 3, 1, 0, 1, 0) << "2024-03-01 00:01:00";
    QTest::newRow("one hour after midnight")
        << iso << hms << Local(2024, 3, 1, 1, 0, 0) << "2024-03-01 01:00:00";
    // The last millisecond is cut off; rounding it up would show the next day.
    QTest::newRow("23:59:59.999 not rounded up")
        << iso << hms << Local(2024, 3, 1, 23, 59, 59, 999) << "2024-03-01 23:59:59";
    QTest::newRow("day zero") << iso << hms << Local(1899, 12, 30, 0, 0, 0) << "1899-12-30";
    QTest::newRow("12-hour clock")
        << "M/d/yy"
        << "h:mm:ss AP" << Local(2024, 3, 1, 13, 5, 9) << "3/1/24 1:05:09 PM";
    QTest::newRow("month name") << "d MMM yyyy" << hms << Local(2024, 3, 1, 13, 5, 9)
                                << "1 Mar 2024 13:05:09";
}

void TestDateTime::dateTimeToStr() {
    QFETCH(QString, dateFormat);
    QFETCH(QString, timeFormat);
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    FormatSettings settings;
    settings.ShortDateFormat = dateFormat;
    settings.LongTimeFormat = timeFormat;
    QCOMPARE(DateTimeToStr(TDateTime::FromQDateTime(when), settings), text);
}

// The settings the program renders with, for the locales it is likely to meet
// and for locales whose long time format puts the zone somewhere awkward.
void TestDateTime::currentSettings_data() {
    // A null date format, separator or text means that the row does not check it. The time format
    // is compared in each row.
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("dateFormat");
    QTest::addColumn<QString>("timeFormat");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<QString>("text");

    const QChar dot = QLatin1Char('.');
    QTest::newRow("C") << "C"
                       << "d MMM yyyy"
                       << "HH:mm:ss" << dot << "1 Mar 2024 13:05:09";
    QTest::newRow("en_US") << "en_US"
                           << "M/d/yy"
                           << "h:mm:ss AP" << dot << "3/1/24 1:05:09 PM";
    QTest::newRow("de_DE") << "de_DE"
                           << "dd.MM.yy"
                           << "HH:mm:ss" << QChar(QLatin1Char(',')) << "01.03.24 13:05:09";
    // From here on only the time format counts: the zone must be gone together with the brackets,
    // comma or blanks that went with it, while AP and quoted text stay.
    QTest::newRow("zone first") << "my_MM" << QString() << "HH:mm:ss" << QChar() << QString();
    QTest::newRow("zone first before AP")
        << "zh_HK" << QString() << "APh:mm:ss" << QChar() << QString();
    QTest::newRow("zone in parentheses")
        << "eu_ES" << QString() << "HH:mm:ss" << QChar() << QString();
    QTest::newRow("zone in brackets")
        << "yue_HK" << QString() << "APh:mm:ss" << QChar() << QString();
    QTest::newRow("zone after a comma")
        << "sq_AL" << QString() << "h:mm:ss AP" << QChar() << QString();
    QTest::newRow("zone after quoted text")
        << "bg_BG" << QString() << "H:mm:ss 'ч'." << QChar() << QString();
}

void TestDateTime::currentSettings() {
    QFETCH(QString, locale);
    QFETCH(QString, dateFormat);
    QFETCH(QString, timeFormat);
    QFETCH(QChar, separator);
    QFETCH(QString, text);

    // Must come before Current(), which is expected to follow the default locale.
    QLocale::setDefault(QLocale(locale));
    const FormatSettings settings = FormatSettings::Current();
    QCOMPARE(settings.LongTimeFormat, timeFormat);
    if (!dateFormat.isNull()) {
        QCOMPARE(settings.ShortDateFormat, dateFormat);
    }
    if (!separator.isNull()) {
        QCOMPARE(settings.DecimalSeparator, separator);
    }
    if (!text.isNull()) {
        const TDateTime when = TDateTime::FromQDateTime(Local(2024, 3, 1, 13, 5, 9));
        QCOMPARE(DateTimeToStr(when, settings), text);
        // Without explicit settings the result must match the current ones.
        QCOMPARE(DateTimeToStr(when), text);
    }
}

void TestDateTime::fromAndToQDateTime_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<double>("days");

    // Days count from 1899-12-30 at midnight, and the fraction is the part of the day that has
    // passed: noon of the following day is 1.5.
    QTest::newRow("day zero") << Local(1899, 12, 30, 0, 0, 0) << 0.0;
    QTest::newRow("noon of day one") << Local(1899, 12, 31, 12, 0, 0) << 1.5;
    QTest::newRow("1900-01-01 06:00") << Local(1900, 1, 1, 6, 0, 0) << 2.25;
    QTest::newRow("2000-01-01") << Local(2000, 1, 1, 0, 0, 0) << 36526.0;
    QTest::newRow("2024-02-29 18:00") << Local(2024, 2, 29, 18, 0, 0) << 45351.75;
    QTest::newRow("last ms of a day")
        << Local(2024, 2, 29, 23, 59, 59, 999) << 45351.0 + 86399999.0 / MSecsPerDay;
    QTest::newRow("one ms") << Local(2024, 3, 1, 0, 0, 0, 1) << 45352.0 + 1.0 / MSecsPerDay;
    // Before day zero the integer part is the date and the fraction the time.
    QTest::newRow("1899-12-29 06:00") << Local(1899, 12, 29, 6, 0, 0) << -1.25;
}

void TestDateTime::fromAndToQDateTime() {
    QFETCH(QDateTime, when);
    QFETCH(double, days);
    const TDateTime value = TDateTime::FromQDateTime(when);
    // Near 45351 doubles are about 7e-12 days apart, so for the recent dates this tolerance
    // accepts only the exact number. It leaves room for rounding just in the small values.
    QVERIFY2(std::fabs(value.Value - days) < 1e-12,
             qPrintable(QString::number(value.Value, 'g', 17)));
    QCOMPARE(value.ToQDateTime(), when);
    // Starts from the expected number instead of the converted one, so errors that cancel out in
    // the round trip above still show.
    QCOMPARE(TDateTime(days).ToQDateTime(), when);
}

void TestDateTime::valuesWithoutDate() {
    // An invalid date gives 0.0, the same number as day zero, so the way back would yield
    // 1899-12-30.
    QCOMPARE(TDateTime::FromQDateTime(QDateTime()).Value, 0.0);
    // Numbers that are not finite or lie far beyond the calendar must give an invalid date and an
    // empty text.
    for (const double v : {std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
        QVERIFY(!TDateTime(v).ToQDateTime().isValid());
        QCOMPARE(DateTimeToStr(TDateTime(v), FormatSettings()), QString());
    }
}

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_datetime.moc"
