// The report's parts: UTC times, the texts of figures, the chart's reduction
// per pixel column, and the page as a whole (escaping, nothing from outside).

#include "chart.h"
#include "diagnosed_record.h"
#include "figures.h"
#include "page.h"
#include "record.h"
#include "utctime.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QtTest>

#include <functional>
#include <optional>

using namespace tarvelo::report;

// Tests the report from its small parts up to the finished page: parsing and printing times,
// formatting figures, escaping text, reducing a record to chart columns, and rendering HTML. A
// chart test builds a Record in memory with Steady or parses a diagnosed day, while the page tests
// parse CSV text with ReadText or ParseRecord. The record then goes through ComputeFigures, whose
// result is handed with the same record to ReduceForChart, ChartSvg or RenderPage. Expected values
// are written out by hand or worked out through Qt or floating point, so that the code under test
// is not its own judge. The tests share no state; each builds its own record and options.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Goes through QDateTime and not through the report's own time code, so the expected values in the
// tables are an independent check of ParseUtcTime and UtcTimeText.
qint64 Utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC).toMSecsSinceEpoch();
}

// A record of `count` pings one second apart from 2026-12-13T00:00:00Z, one
// test: failures where `fails` says, replies of `rtt` microseconds elsewhere.
Record Steady(std::uint64_t count, const std::function<bool(std::uint64_t)>& fails,
              const std::function<std::uint32_t(std::uint64_t)>& rtt) {
    Record r;
    const std::int64_t base = 1797120000000;
    r.Pings.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        Ping p;
        p.Time = base + static_cast<std::int64_t>(i) * 1000;
        p.NewTest = i == 0;
        // A failed ping gets a status and keeps the default RttUs; a reply keeps the default
        // Status. `rtt` is not asked about failed pings, so where both callbacks would match an
        // index the failure wins.
        if (fails(i))
            p.Status = 11010;
        else
            p.RttUs = rtt(i);
        r.Pings.push_back(p);
    }
    return r;
}

// Hands back the parsed record and drops the rest of the result. Damaged lines do not stop it, so
// a test whose text must be read in full has to check Damaged itself, as pageSaysHowItMeasured
// does.
Record ReadText(const QByteArray& text) {
    ReadResult result = ParseRecord(std::string_view(text.constData(), text.size()));
    return result.Data;
}

// Works on the raw bytes because QString::fromStdString replaces malformed input with U+FFFD
// without a word. Once a text has become a QString, a stray byte looks just like a replacement
// character the code wrote on purpose.
bool IsValidUtf8(const std::string& text) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

} // namespace

// Qt Test runs the private slots as tests. A slot named like a test with `_data` added fills that
// test's table first, and the test then runs once per row, so renaming one of such a pair without
// the other cuts the test off from its rows.
class TestReportPage : public QObject {
    Q_OBJECT

private slots:
    void parseUtcTime_data();
    void parseUtcTime();
    void timeTexts_data();
    void timeTexts();
    void percentText_data();
    void percentText();
    void msTexts();
    void escapeHtml_data();
    void escapeHtml();
    void chartKeepsEveryFailureAndPeak_data();
    void chartKeepsEveryFailureAndPeak();
    void chartBreaksTheLineAtFailures();
    void chartSizeDoesNotGrowWithTheRecord();
    void pageIsSelfContained_data();
    void pageIsSelfContained();
    void pageEscapesTitleAndDestination();
    void pageNamesIpv6Destinations_data();
    void pageNamesIpv6Destinations();
    void pageShowsFiguresOutagesAndDamage();
    void pageSaysHowItMeasured_data();
    void pageSaysHowItMeasured();
    void chartDrawsProbesAndSleeps();
    void pageTellsWhereOutagesWere();
    void pageOfTheDestinationsPingsAlone();
};

void TestReportPage::parseUtcTime_data() {
    QTest::addColumn<QByteArray>("text");
    // The column's type must be known to Qt's meta-type system, which the Q_DECLARE_METATYPE above
    // provides. Rows must stream exactly this type: that is why `none` is a typed empty optional
    // and the values are wrapped, since a bare number or std::nullopt would not match the column.
    QTest::addColumn<std::optional<qint64>>("expected");
    const std::optional<qint64> none;

    QTest::newRow("as written") << QByteArray("2026-12-13T21:53:22.104Z")
                                << std::optional<qint64>(Utc(2026, 12, 13, 21, 53, 22, 104));
    QTest::newRow("no fraction") << QByteArray("2026-12-13T21:53:22Z")
                                 << std::optional<qint64>(Utc(2026, 12, 13, 21, 53, 22, 0));
    QTest::newRow("tenths") << QByteArray("2026-12-13T21:53:22.1Z")
                            << std::optional<qint64>(Utc(2026, 12, 13, 21, 53, 22, 100));
    // Digits past the third are dropped, not rounded: .104999999 stays 104 ms, where rounding
    // would give 105.
    QTest::newRow("nanoseconds are cut")
        << QByteArray("2026-12-13T21:53:22.104999999Z")
        << std::optional<qint64>(Utc(2026, 12, 13, 21, 53, 22, 104));
    QTest::newRow("leap day") << QByteArray("2024-02-29T00:00:00.000Z")
                              << std::optional<qint64>(Utc(2024, 2, 29, 0, 0, 0, 0));
    // 2000 is divisible by 400 and so has a leap day; 1900, further down, is divisible by 100 but
    // not by 400 and has none. The two rows together pin the whole Gregorian rule.
    QTest::newRow("leap day of 2000") << QByteArray("2000-02-29T12:00:00.000Z")
                                      << std::optional<qint64>(Utc(2000, 2, 29, 12, 0, 0, 0));
    // One millisecond before the epoch is -1, so the fraction has to be added to a negative count
    // of seconds: -1 s + 999 ms = -1 ms.
    QTest::newRow("before 1970") << QByteArray("1969-12-31T23:59:59.999Z")
                                 << std::optional<qint64>(-1);
    QTest::newRow("year 1") << QByteArray("0001-01-01T00:00:00.000Z")
                            << std::optional<qint64>(Utc(1, 1, 1, 0, 0, 0, 0));
    QTest::newRow("year 9999") << QByteArray("9999-12-31T23:59:59.999Z")
                               << std::optional<qint64>(Utc(9999, 12, 31, 23, 59, 59, 999));
    // From here on the rows must be refused. A date that does not exist must not roll over into
    // the next month, and the shape is strict: two-digit fields, a capital T and Z, and nothing
    // after the Z.
    QTest::newRow("no leap day in 2023") << QByteArray("2023-02-29T00:00:00.000Z") << none;
    QTest::newRow("no leap day in 1900") << QByteArray("1900-02-29T00:00:00.000Z") << none;
    QTest::newRow("day 31 of a 30-day month") << QByteArray("2026-11-31T00:00:00.000Z") << none;
    QTest::newRow("month 13") << QByteArray("2026-13-01T00:00:00.000Z") << none;
    QTest::newRow("month 0") << QByteArray("2026-00-01T00:00:00.000Z") << none;
    QTest::newRow("year 0") << QByteArray("0000-01-01T00:00:00.000Z") << none;
    QTest::newRow("hour 24") << QByteArray("2026-12-13T24:00:00.000Z") << none;
    // Second 60 is refused even where a real leap second could stand, as a count of milliseconds
    // since 1970 has no value of its own for it.
    QTest::newRow("leap second") << QByteArray("2026-12-31T23:59:60.000Z") << none;
    QTest::newRow("no zone") << QByteArray("2026-12-13T21:53:22.104") << none;
    QTest::newRow("offset instead of Z") << QByteArray("2026-12-13T21:53:22.104+00:00") << none;
    QTest::newRow("space for T") << QByteArray("2026-12-13 21:53:22.104Z") << none;
    QTest::newRow("lower-case z") << QByteArray("2026-12-13T21:53:22.104z") << none;
    QTest::newRow("point without digits") << QByteArray("2026-12-13T21:53:22.Z") << none;
    // Nine fraction digits are accepted above and ten are refused here, which fixes the upper
    // limit. The row before fixes the lower one: a point needs at least one digit.
    QTest::newRow("ten fraction digits") << QByteArray("2026-12-13T21:53:22.1234567890Z") << none;
    QTest::newRow("one-digit month") << QByteArray("2026-1-13T21:53:22.104Z") << none;
    QTest::newRow("trailing space") << QByteArray("2026-12-13T21:53:22.104Z ") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TestReportPage::parseUtcTime() {
    QFETCH(QByteArray, text);
    QFETCH(std::optional<qint64>, expected);
    // std::int64_t and qint64 can be different types of the same width, long and long long, which
    // makes the two optionals different types as well. So presence and value are compared one
    // after the other.
    const std::optional<std::int64_t> parsed =
        ParseUtcTime(std::string_view(text.constData(), text.size()));
    // Must come before the values are compared: QCOMPARE leaves the function on a mismatch, so
    // below it `parsed` holds a value whenever `expected` does.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*parsed, *expected);
}

// An empty duration means that the row checks the time text alone; timeTexts skips DurationText
// for it.
void TestReportPage::timeTexts_data() {
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("duration");

    QTest::newRow("epoch") << 0LL << "1970-01-01 00:00:00.000"
                           << "00:00:00.000";
    // As a time, -1 is the last millisecond of 1969; as a duration, a negative value is shown as
    // zero.
    QTest::newRow("a millisecond before") << -1LL << "1969-12-31 23:59:59.999"
                                          << "00:00:00.000";
    QTest::newRow("a record time")
        << Utc(2026, 12, 13, 21, 53, 22, 104) << "2026-12-13 21:53:22.104"
        << "";
    QTest::newRow("year 1") << Utc(1, 1, 1, 0, 0, 0, 0) << "0001-01-01 00:00:00.000"
                            << "";
    QTest::newRow("just under a minute") << 59999LL << "1970-01-01 00:00:59.999"
                                         << "00:00:59.999";
    QTest::newRow("a day and a millisecond") << 86400001LL << "1970-01-02 00:00:00.001"
                                             << "1 d 00:00:00.001";
    // 3723004 ms are 1 h (3600000), 2 min (120000), 3 s (3000) and 4 ms. 400 days after 1970-01-01
    // are one year of 365 days and 35 more, which gives 5 February 1971. Hours do not run past 23
    // in the duration: whole days go in front.
    QTest::newRow("400 days") << 400LL * 86400000 + 3723004 << "1971-02-05 01:02:03.004"
                              << "400 d 01:02:03.004";
}

void TestReportPage::timeTexts() {
    QFETCH(qint64, msecs);
    QFETCH(QString, time);
    QFETCH(QString, duration);
    QCOMPARE(QString::fromStdString(UtcTimeText(msecs)), time);
    // The same through Qt, which knows nothing of this code.
    QCOMPARE(QString::fromStdString(UtcTimeText(msecs)),
             QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC)
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    if (!duration.isEmpty())
        QCOMPARE(QString::fromStdString(DurationText(msecs)), duration);
}

void TestReportPage::percentText_data() {
    QTest::addColumn<qulonglong>("part");
    QTest::addColumn<qulonglong>("whole");
    QTest::addColumn<QString>("text");

    // With a whole of zero there is no share to state, so the text is a dash and nothing is
    // divided.
    QTest::newRow("nothing of nothing") << 0ULL << 0ULL << "\u2014";
    // Exactly none and exactly all are written without decimals. This sets them apart from shares
    // that are merely close to 0 or 100, which the rows below cover.
    QTest::newRow("none") << 0ULL << 7ULL << "0 %";
    QTest::newRow("all") << 7ULL << 7ULL << "100 %";
    QTest::newRow("a third") << 1ULL << 3ULL << "33.333 %";
    QTest::newRow("two thirds round up") << 2ULL << 3ULL << "66.667 %";
    // 1 of 1,000,000 is 0.0001 %, which three decimals would show as 0.000 and so hide a loss that
    // did happen. The text comes back already escaped for HTML, so it must not go through
    // EscapeHtml again.
    QTest::newRow("one in a million is not 0") << 1ULL << 1000000ULL << "&lt; 0.001 %";
    // 99.9999 % would round to 100.000 and claim that nothing was missing.
    QTest::newRow("all but one in a million is not 100")
        << 999999ULL << 1000000ULL << "&gt; 99.999 %";
    // 0.0005 % lies exactly halfway and rounds up to 0.001, so from here on the number itself is
    // shown and not the "less than" form.
    QTest::newRow("five in a million shows") << 5ULL << 1000000ULL << "0.001 %";
    QTest::newRow("huge counts") << 1ULL << 2ULL << "50.000 %";
}

void TestReportPage::percentText() {
    QFETCH(qulonglong, part);
    QFETCH(qulonglong, whole);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(PercentText(part, whole)), text);
}

void TestReportPage::msTexts() {
    QCOMPARE(QString::fromStdString(MsText(0)), QStringLiteral("0.000 ms"));
    QCOMPARE(QString::fromStdString(MsText(87)), QStringLiteral("0.087 ms"));
    // The largest 32-bit value, the longest round trip that the microsecond type can hold.
    QCOMPARE(QString::fromStdString(MsText(4294967295u)), QStringLiteral("4294967.295 ms"));
    // The mean takes a sum and a count: 3 µs over 2 replies are 1.5 µs, rounded up to 2 µs. With a
    // count of zero, in the next check, it gives a dash.
    QCOMPARE(QString::fromStdString(MeanMsText(3, 2)), QStringLiteral("0.002 ms"));
    QCOMPARE(QString::fromStdString(MeanMsText(0, 0)), QStringLiteral("\u2014"));
    QCOMPARE(QString::fromStdString(CountText(1234567)), QStringLiteral("1,234,567"));
    QCOMPARE(QString::fromStdString(CountText(999)), QStringLiteral("999"));
}

void TestReportPage::escapeHtml_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("markup") << QByteArray("<b>&\"'") << "&lt;b&gt;&amp;&quot;&#39;";
    QTest::newRow("script") << QByteArray("</title><script>x()</script>")
                            << "&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;";
    QTest::newRow("UTF-8 kept") << QByteArray("Z\xC3\xBCrich \xE2\x86\x92 \xF0\x9F\x93\xA1")
                                << QString::fromUtf8("Z\xC3\xBCrich \xE2\x86\x92 \xF0\x9F\x93\xA1");
    // The literal is split because a hex escape in C++ takes every hex digit that follows, and `b`
    // is one: unsplit, \xFFb would be a single escape. The trailing \xC3 is a lead byte without
    // its continuation and becomes one U+FFFD.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("a\xFF"
                                                            "b\xC3")
                                              << "a\uFFFDb\uFFFD";
    // The tab is kept while the other control characters, the escape that begins a terminal colour
    // code among them, become U+FFFD. The harmless rest, "[31m", stays as text.
    QTest::newRow("control characters")
        << QByteArray("a\x01\x1B[31m\x7F\tb", 10) << "a\uFFFD\uFFFD[31m\uFFFD\tb";
    // The length is given because a QByteArray made from a plain C string would end at the zero
    // byte and leave just "a".
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << "a\uFFFDb";
    // \xC2\x85 is well-formed UTF-8 for U+0085, so checking the encoding is not enough to catch
    // it. The two bytes are one character and become one U+FFFD.
    QTest::newRow("C1 control") << QByteArray("a\xC2\x85"
                                              "b")
                                << "a\uFFFDb";
}

void TestReportPage::escapeHtml() {
    QFETCH(QByteArray, text);
    QFETCH(QString, escaped);
    const std::string out = EscapeHtml(std::string_view(text.constData(), text.size()));
    // Needed besides the comparison below: an unescaped \xFF in the output would turn into U+FFFD
    // on its way into a QString and then compare equal to the expected text.
    QVERIFY(IsValidUtf8(out));
    QCOMPARE(QString::fromStdString(out), escaped);
}

void TestReportPage::chartKeepsEveryFailureAndPeak_data() {
    QTest::addColumn<int>("pings");
    QTest::addColumn<int>("failure");
    QTest::addColumn<int>("peak");

    QTest::newRow("fewer pings than columns") << 100 << 37 << 80;
    QTest::newRow("as many as columns") << chart::PlotWidth << 1 << 500;
    // With 880 columns the failure falls at 543210 * 880 / 999999 = 478.02, column 478, and the
    // peak at 108.64, column 108. More than a thousand pings share each column, so the ping after
    // the peak lands in column 108 as well, and that column must keep both extremes.
    QTest::newRow("a million") << 1000000 << 543210 << 123457;
    // The first and last pings test the edges: the last one lies exactly at the end of the time
    // span and must go into the last column, not one past it.
    QTest::newRow("failure first, peak last") << 200000 << 0 << 199999;
    QTest::newRow("failure last, peak first") << 200000 << 199999 << 0;
}

void TestReportPage::chartKeepsEveryFailureAndPeak() {
    // One failure and one tall reply among many ordinary ones: the reduction
    // must keep both, in the right column.
    QFETCH(int, pings);
    QFETCH(int, failure);
    QFETCH(int, peak);
    const Record r = Steady(
        pings, [&](std::uint64_t i) { return i == std::uint64_t(failure); },
        [&](std::uint64_t i) {
            // The ping right after the peak is made unusually quick, 250 µs, so that a lost
            // minimum is noticed as well as a lost maximum. All the other replies take 1000 µs.
            return i == std::uint64_t(peak) ? 99999u : i == std::uint64_t(peak) + 1 ? 250u : 1000u;
        });
    const Figures f = ComputeFigures(r);
    const ChartData data = ReduceForChart(r, f);
    QCOMPARE(static_cast<int>(data.Columns.size()), chart::PlotWidth);

    // Where a time falls, worked out here in floating point.
    auto columnOf = [&](int ping) {
        // The last ping works out to exactly PlotWidth, one past the end: of 100 pings, number 99
        // gives 99 * 880 / 99 = 880. The min brings it back to column 879.
        return std::min(chart::PlotWidth - 1, static_cast<int>(std::floor(
                                                  double(ping) * chart::PlotWidth / (pings - 1))));
    };
    std::uint64_t failures = 0, replies = 0;
    for (int c = 0; c < chart::PlotWidth; ++c) {
        const ChartColumn& col = data.Columns[c];
        failures += col.Failures;
        replies += col.Replies;
        if (col.Failures > 0)
            QCOMPARE(c, columnOf(failure));
        // Columns without replies are passed over, since Min and Max have nothing to describe
        // there. In the rest, apart from the two special columns, an extreme other than 1000 would
        // mean that a reply was put into the wrong column.
        if (col.Replies > 0 && c != columnOf(peak) && c != columnOf(peak + 1)) {
            QCOMPARE(col.Min, 1000u);
            QCOMPARE(col.Max, 1000u);
        }
    }
    // The two sums together prove that each ping was counted once: one failure and pings - 1
    // replies, none lost or doubled at a column's border.
    QCOMPARE(failures, std::uint64_t(1));
    QCOMPARE(replies, std::uint64_t(pings - 1));
    QCOMPARE(data.Columns[columnOf(failure)].Failures, 1u);
    QCOMPARE(data.Columns[columnOf(peak)].Max, 99999u);
    // When the peak is the last ping, there is no quick reply after it and so no minimum of 250 to
    // look for.
    if (peak + 1 < pings)
        QCOMPARE(data.Columns[columnOf(peak + 1)].Min, 250u);
}

void TestReportPage::chartBreaksTheLineAtFailures() {
    // Ten pings over 880 columns: the line joins replies across empty
    // columns, but not across a failure or into a new test.
    Record r = Steady(
        10, [](std::uint64_t i) { return i >= 4 && i <= 6; }, [](std::uint64_t) { return 1000u; });
    // Set before ComputeFigures, so that the figures and the chart see the same two tests.
    r.Pings[8].NewTest = true;
    const Figures f = ComputeFigures(r);
    const ChartData data = ReduceForChart(r, f);
    auto columnOf = [&](int ping) {
        return ColumnOf(r.Pings[ping].Time, data.From, data.To, chart::PlotWidth);
    };
    // The ten pings lie about 98 columns apart, so a column holds at most one of them. Each column
    // found here stands for one ping, and the lists come out in order of time.
    QList<int> breaks, joins, testStarts;
    for (int c = 0; c < chart::PlotWidth; ++c) {
        if (data.Columns[c].Replies > 0)
            (data.Columns[c].BreakBefore ? breaks : joins) << c;
        if (data.Columns[c].TestStarts)
            testStarts << c;
    }
    // Breaks before the first reply, after the failures and into the new test.
    QCOMPARE(breaks, (QList<int>{columnOf(0), columnOf(7), columnOf(8)}));
    QCOMPARE(joins, (QList<int>{columnOf(1), columnOf(2), columnOf(3), columnOf(9)}));
    // Ping 0 begins a test too, but the start of the record is not marked; the mark stands for a
    // change from one test to the next.
    QCOMPARE(testStarts, QList<int>{columnOf(8)});
    QCOMPARE(columnOf(9), chart::PlotWidth - 1);
    // The outage is shaded from the third failure (ping 6) to the reply (ping 7).
    QCOMPARE(data.OutageRuns.size(), std::size_t(1));
    QCOMPARE(data.OutageRuns[0], std::make_pair(columnOf(6), columnOf(7)));
}

void TestReportPage::chartSizeDoesNotGrowWithTheRecord() {
    // Failures everywhere (every third ping) and many outages: the chart of
    // 300,000 pings is no bigger than that of 3,000 by more than a little.
    auto svgOf = [](int pings) {
        const Record r = Steady(
            pings, [](std::uint64_t i) { return i % 3 == 0 || (i / 50) % 40 == 3; },
            [](std::uint64_t i) { return 500u + static_cast<std::uint32_t>(i * 7919 % 3000); });
        return ChartSvg(r, ComputeFigures(r)).size();
    };
    const std::size_t small = svgOf(3000);
    const std::size_t large = svgOf(300000);
    // Two limits: the ratio shows that the size follows the columns and not the pings, and the
    // fixed 150 KiB keeps the small chart from being large itself.
    QVERIFY2(large < small * 2 && large < 150 * 1024,
             qPrintable(
                 QStringLiteral("%1 bytes for 3,000 pings, %2 for 300,000").arg(small).arg(large)));
}

void TestReportPage::pageIsSelfContained_data() {
    QTest::addColumn<QByteArray>("text");
    const QByteArray header = "time,sequence,destination,address,status,status_text,rtt_us\n";
    // A record without a single ping must still give a complete page: the checks on the chart, the
    // style sheet and the number of tags hold for this row too.
    QTest::newRow("header only") << header;
    QTest::newRow("replies") << header + "2026-12-13T00:00:00.000Z,0,h,127.0.0.1,0,Success,87\n"
                                         "2026-12-13T00:00:01.000Z,1,h,127.0.0.1,0,Success,90\n";
    QTest::newRow("a destination that looks like a link")
        << header +
               "2026-12-13T00:00:00.000Z,0,\"<img src=http://x/a.png>\",,11018,Bad Destination,\n"
               "2026-12-13T00:00:01.000Z,1,\"<link href='https://x'>\",,11018,\"<script "
               "src=//x>\",\n";
}

void TestReportPage::pageIsSelfContained() {
    QFETCH(QByteArray, text);
    const Record r = ReadText(text);
    PageOptions options;
    options.RecordName = "record.csv";
    options.Generator = "tarvelo-report test";
    // Were the title written unescaped, it would open a second style element with an import in it.
    // The count of "<style" further down would then no longer be 1.
    options.Title = "<style>@import url(http://x/y.css)</style>";
    const std::string page = RenderPage(r, ComputeFigures(r), options);
    QVERIFY(IsValidUtf8(page));
    const QString html = QString::fromStdString(page);
    // Nothing that a browser would fetch: no element or attribute that loads
    // anything, no link out of the page, nothing loaded from the style sheet.
    // (Text can hold such words; escaped, it holds no tag.)
    const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    const QRegularExpression loads(
        QStringLiteral("^</?(script|link|img|iframe|object|embed|image|use|video|audio|source|"
                       "base|meta http-equiv)\\b|\\b(src|srcset|xlink:href)\\s*="),
        QRegularExpression::CaseInsensitiveOption);
    int tags = 0;
    for (auto it = tag.globalMatch(html); it.hasNext(); ++tags) {
        const QString t = it.next().captured();
        QVERIFY2(!loads.match(t).hasMatch(), qPrintable(t));
        // Links within the page are allowed, so an href passes if it begins with '#'. It is
        // checked apart from `loads`, which refuses the attributes that fetch something by
        // themselves.
        const QRegularExpressionMatch href =
            QRegularExpression(QStringLiteral("href=\"([^\"]*)\"")).match(t);
        if (href.hasMatch())
            QVERIFY2(href.captured(1).startsWith(QLatin1Char('#')), qPrintable(t));
    }
    // Keeps the loop above from passing on nothing: if the expression found no tags, each check
    // inside it would be skipped.
    QVERIFY(tags > 20);
    const qsizetype styleStart = html.indexOf(QLatin1String("<style>"));
    const qsizetype styleEnd = html.indexOf(QLatin1String("</style>"));
    QVERIFY(styleStart > 0 && styleEnd > styleStart);
    const QString style = html.mid(styleStart, styleEnd - styleStart);
    for (const char* word : {"url(", "@import", "@font-face"})
        QVERIFY2(!style.contains(QLatin1String(word), Qt::CaseInsensitive), word);
    QCOMPARE(html.count(QLatin1String("<style")), 1);
    QVERIFY(html.startsWith(QLatin1String("<!DOCTYPE html>")));
    QVERIFY(html.contains(QLatin1String("<svg ")));
    QVERIFY(html.contains(QLatin1String("All times UTC")));
}

void TestReportPage::pageEscapesTitleAndDestination() {
    // In CSV a quoted field writes a quote as two, so the destination read from this line is
    // a<b>&"c". The page must undo the CSV quoting first and then escape the result for HTML.
    const QByteArray text =
        "time,sequence,destination,address,status,status_text,rtt_us\n"
        "2026-12-13T00:00:00.000Z,0,\"a<b>&\"\"c\"\"\",127.0.0.1,0,Success,87\n";
    const Record r = ReadText(text);
    PageOptions options;
    options.RecordName = "<rec>.csv";
    options.Title = "Line <A> & \"B\"";
    const QString html = QString::fromStdString(RenderPage(r, ComputeFigures(r), options));
    QVERIFY(html.contains(QLatin1String("<title>Line &lt;A&gt; &amp; &quot;B&quot;</title>")));
    QVERIFY(html.contains(QLatin1String("<h1>Line &lt;A&gt; &amp; &quot;B&quot;</h1>")));
    QVERIFY(html.contains(QLatin1String("a&lt;b&gt;&amp;&quot;c&quot;")));
    QVERIFY(html.contains(QLatin1String("&lt;rec&gt;.csv")));
    QVERIFY(!html.contains(QLatin1String("<A>")));
    QVERIFY(!html.contains(QLatin1String("a<b>")));

    // Without --title the title comes from the destination, escaped too.
    options.Title.clear();
    const QString byDestination = QString::fromStdString(RenderPage(r, ComputeFigures(r), options));
    QVERIFY(byDestination.contains(
        QLatin1String("<title>Outage report: a&lt;b&gt;&amp;&quot;c&quot;</title>")));
}

void TestReportPage::pageNamesIpv6Destinations_data() {
    QTest::addColumn<QByteArray>("destination"); // the record's field
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("target");
    // Where destination and address are the same text it is shown once; the next row, with a name,
    // has the address added in brackets.
    QTest::newRow("loopback") << QByteArray("::1") << QByteArray("::1") << "Outage report: ::1"
                              << "<code>::1</code>";
    QTest::newRow("name with an IPv6 address")
        << QByteArray("v6only.test") << QByteArray("2001:db8::9") << "Outage report: v6only.test"
        << "<code>v6only.test</code> (address <code>2001:db8::9</code>)";
    QTest::newRow("zone") << QByteArray("fe80::1%eth0") << QByteArray("fe80::1%eth0")
                          << "Outage report: fe80::1%eth0"
                          << "<code>fe80::1%eth0</code>";
    // An interface name may hold markup; it is text like any other.
    QTest::newRow("zone with markup")
        << QByteArray("\"fe80::1%<b>&\"\"x\"\"\"") << QByteArray("\"fe80::1%<b>&\"\"x\"\"\"")
        << "Outage report: fe80::1%&lt;b&gt;&amp;&quot;x&quot;"
        << "<code>fe80::1%&lt;b&gt;&amp;&quot;x&quot;</code>";
}

// The record's destination and address columns hold IPv6 text as the monitor
// wrote it; the page's title and tables show it, escaped like any text.
void TestReportPage::pageNamesIpv6Destinations() {
    QFETCH(QByteArray, destination);
    QFETCH(QByteArray, address);
    QFETCH(QString, title);
    QFETCH(QString, target);
    const QByteArray text = "time,sequence,destination,address,status,status_text,rtt_us\n"
                            "2026-12-13T00:00:00.000Z,0," +
                            destination + "," + address +
                            ",0,Success,87\n"
                            "2026-12-13T00:00:01.000Z,1," +
                            destination + "," + address + ",11010,Request timed out,\n";
    ReadResult result = ParseRecord(std::string_view(text.constData(), text.size()));
    // The page is judged after the reading is known to be right: no line refused, both pings
    // there, and one target, as the failed ping names the same destination and address as the
    // reply. Otherwise a parsing fault would look like one of the page.
    QCOMPARE(result.Data.Damaged, std::uint64_t(0));
    QCOMPARE(result.Data.Pings.size(), size_t(2));
    QCOMPARE(result.Data.Targets.size(), size_t(1));
    const QString html =
        QString::fromStdString(RenderPage(result.Data, ComputeFigures(result.Data), PageOptions{}));
    QVERIFY2(html.contains(QStringLiteral("<title>") + title + QStringLiteral("</title>")),
             qPrintable(html.left(400)));
    QVERIFY2(html.contains(target), qPrintable(html));
    QVERIFY(!html.contains(QLatin1String("<b>")));
}

void TestReportPage::pageShowsFiguresOutagesAndDamage() {
    const QByteArray text =
        "time,sequence,destination,address,status,status_text,rtt_us\n"
        "2026-12-13T10:00:00.000Z,0,h,127.0.0.1,0,Success,1500\n"
        "2026-12-13T10:00:01.000Z,1,h,127.0.0.1,11010,Request timed out,\n"
        "2026-12-13T10:00:02.000Z,2,h,127.0.0.1,11010,Request timed out,\n"
        "2026-12-13T10:00:03.000Z,3,h,127.0.0.1,11003,Destination host unreachable,\n"
        "not a line\n"
        "2026-12-13T10:00:04.500Z,4,h,127.0.0.1,0,Success,2500\n"
        "2026-12-13T10:00:05.000Z,5,h,127.0.0.1,11010,Request timed out,\n"
        "2026-12-13T10:00:06.000Z,6,h,127.0.0.1,11010,Request timed out,\n"
        "2026-12-13T10:00:07.000Z,7,h,127.0.0.1,11010,Request timed out,\n"
        "2026-12-13T10:00:08.000Z,8,h,127.0.0.1,0,Succ";
    const Record r = ReadText(text);
    PageOptions options;
    const QString html = QString::fromStdString(RenderPage(r, ComputeFigures(r), options));
    // Writes the missing piece to the log, because QVERIFY reports no more than that the condition
    // was false.
    auto has = [&](const char* part) {
        if (!html.contains(QString::fromUtf8(part)))
            qWarning("missing: %s", part);
        return html.contains(QString::fromUtf8(part));
    };
    QVERIFY(has("2026-12-13 10:00:00.000 to 2026-12-13 10:00:07.000 UTC (00:00:07.000)"));
    QVERIFY(has("<th scope=\"row\">Attempts</th><td>8</td>"));
    QVERIFY(has("<th scope=\"row\">Responses</th><td>2</td>"));
    QVERIFY(has("<th scope=\"row\">Packet loss</th><td>75.000 % (6 of 8)</td>"));
    // Outages: 10:00:03.000 to 10:00:04.500, and 10:00:07.000 ongoing.
    QVERIFY(has("<th scope=\"row\">Outages</th><td>2, 00:00:01.500 in all</td>"));
    // The time monitored is 7 s, from the first whole ping to the last. 1.5 s of it were down, and
    // the ongoing outage adds nothing as it starts at the last ping: 5.5 / 7 = 78.571 %.
    QVERIFY(has("<th scope=\"row\">Availability</th><td>78.571 % of the time monitored"));
    QVERIFY(has("<td>2026-12-13 10:00:01.000</td><td>2026-12-13 10:00:03.000</td>"
                "<td>2026-12-13 10:00:04.500</td><td class=\"n\">00:00:01.500</td>"
                "<td class=\"n\">3</td><td>1 damaged line within, outcome unknown</td>"));
    QVERIFY(has("<td>(2026-12-13 10:00:07.000)</td><td class=\"n\">00:00:00.000</td>"
                "<td class=\"n\">3</td><td>ongoing: the record ends during it (end = last failed "
                "ping); 1 damaged line within"));
    // The replies took 1.5 and 2.5 ms. By nearest rank the median is a value that was measured,
    // here the lower of the two, and not their middle; the mean is 2 ms. The jitter is the
    // difference between the two replies, although failures lie between them.
    QVERIFY(has("<th scope=\"row\">Round-trip median</th><td>1.500 ms</td>"));
    QVERIFY(has("<th scope=\"row\">Round-trip mean</th><td>2.000 ms</td>"));
    QVERIFY(has("<th scope=\"row\">Jitter</th><td>1.000 ms</td>"));
    QVERIFY(has("2 lines of the record are damaged and were left out"));
    QVERIFY(has("<td class=\"n\">6</td><td>1 field where the header&#39;s columns need 7</td>"));
    QVERIFY(has("<td class=\"n\">11</td><td>the file ends inside this line"));
    QVERIFY(has(
        "<td class=\"n\">11003</td><td>Destination host unreachable</td><td class=\"n\">1</td>"));
    QVERIFY(has("<td class=\"n\">11010</td><td>Request timed out</td><td class=\"n\">5</td>"));
    QVERIFY(has("nearest rank"));
}

void TestReportPage::pageSaysHowItMeasured_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("has");
    QTest::addColumn<QStringList>("hasNot");

    // Three failures and a reply, 5 s apart, without outcome columns. The outage can be timed by
    // the ticks alone: from the third failure at 10 s to the reply at 15 s, 5.000 s.
    const QByteArray first = "time,sequence,destination,address,status,status_text,rtt_us\n"
                             "2026-12-13T10:00:00.000Z,0,h,h,11010,t,\n"
                             "2026-12-13T10:00:05.000Z,1,h,h,11010,t,\n"
                             "2026-12-13T10:00:10.000Z,2,h,h,11010,t,\n"
                             "2026-12-13T10:00:15.000Z,3,h,h,0,Success,5\n";
    // The same pattern with outcomes. The third failure was known at 5013000 ms of the monitor's
    // clock and the reply came at 5015005, so the outage lasted 2.005 s, not the 5 s between the
    // ticks.
    const QByteArray measured =
        "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms\n"
        "2026-12-13T11:00:00.000Z,0,h,h,11010,t,,2026-12-13T11:00:03.000Z,5003000\n"
        "2026-12-13T11:00:05.000Z,1,h,h,11010,t,,2026-12-13T11:00:08.000Z,5008000\n"
        "2026-12-13T11:00:10.000Z,2,h,h,11010,t,,2026-12-13T11:00:13.000Z,5013000\n"
        "2026-12-13T11:00:15.000Z,3,h,h,0,Success,5,2026-12-13T11:00:15.005Z,5015005\n";
    const QString note = QStringLiteral("lacks the columns <code>outcome_time</code> and "
                                        "<code>elapsed_ms</code>");
    QTest::newRow("measured") << measured << QStringList{"<td class=\"n\">00:00:02.005</td>"}
                              << QStringList{note, "between ticks", "Time monitored"};
    QTest::newRow("first format") << first
                                  << QStringList{"This record " + note,
                                                 "<td class=\"n\">00:00:05.000</td>"}
                                  << QStringList{"Time monitored", "<td>measured between ticks"};
    // The second header in the middle of the text brings new columns and begins a second test.
    // Each outage is then timed by what its own test offers, and the note counts the tests that
    // lack the columns.
    QTest::newRow("both") << first + measured
                          << QStringList{"1 of its 2 tests " + note,
                                         "<td class=\"n\">00:00:05.000</td><td class=\"n\">3</td>"
                                         "<td>measured between ticks</td>",
                                         "<td class=\"n\">00:00:02.005</td><td class=\"n\">3</td>"
                                         "<td></td>"}
                          << QStringList{"This record"};
    QTest::newRow("the wall clock set during the test")
        << QByteArray(measured).replace("T11:00:15", "T12:00:15")
        << QStringList{"<th scope=\"row\">Time monitored</th><td>00:00:12.005 on the monitor's "
                       "clock (the wall clock was set during the test)</td>",
                       "<td class=\"n\">00:00:02.005</td>"}
        << QStringList{note};
}

// Whether the durations are the log's (on the monitor's clock) or measured
// between ticks, and a wall clock set during a test, are said on the page.
void TestReportPage::pageSaysHowItMeasured() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, has);
    QFETCH(QStringList, hasNot);
    const Record r = ReadText(text);
    QCOMPARE(r.Damaged, std::uint64_t(0));
    const QString html = QString::fromStdString(RenderPage(r, ComputeFigures(r), PageOptions()));
    for (const QString& part : has)
        QVERIFY2(html.contains(part), qPrintable(part));
    for (const QString& part : hasNot)
        QVERIFY2(!html.contains(part), qPrintable(part));
}

namespace {

// A day of a monitor that tells where outages were: an outage at the
// provider, one at the router, one after this machine slept, a late reply.
QByteArray DiagnosedDay() {
    tarvelo::test::DiagnosedLines d;
    d.Path(0, "up").HopFound(0, 2);
    // The three flags say whether the destination, the gateway and the hop answered. At the
    // provider's outage the gateway still answers and the hop does not; at the router's neither
    // does.
    d.Tick(0, true, true, true).Tick(5, false, true, false).Tick(10, false, true, false);
    // The verdict comes 2 s after the third failed tick, at 15 + 2 = 17 s, when that ping's
    // outcome is known. The outage is counted from there: 20.012 - 17 = 3.012 s, the 3012 ms given
    // with its end. The router's runs from 42 to 50.012 s, 8012 ms.
    d.Tick(15, false, true, false).Verdict(17, "provider", "declared");
    d.Tick(20, true, true, true).Verdict(20.012, "provider", "ended", 3012);
    d.Tick(25, true, true, true).Tick(30, false, false, false).Tick(35, false, false, false);
    d.Tick(40, false, false, false).Verdict(42, "router", "declared");
    d.Tick(45, false, false, false).Tick(50, true, true, true);
    d.Verdict(50.012, "router", "ended", 8012);
    // d.Sequence is read after the Tick to its left has run, an order C++ guarantees since C++17,
    // so that the late reply refers to a ping of that tick. It arrives at 57.5 s, 2.5 s after it
    // was sent, hence 2500000 µs.
    d.Tick(55, false, true, true).Late(55, d.Sequence - 1, 57.5, 2500000);
    // The sleep lasts 1200 s and ends at 1260, so it began at 60 s, the tick before it. The three
    // failures that follow are the outage laid to the sleep.
    d.Tick(60, true, true, true).Sleep(1260, 1200);
    d.Tick(1260, false, false, false).Tick(1265, false, false, false);
    d.Tick(1270, false, false, false).Verdict(1272, "asleep", "declared");
    d.Tick(1275, true, true, true).Verdict(1275.012, "asleep", "ended", 3012);
    d.Tick(1280, true, true, true);
    return d.Record();
}

} // namespace

// The probes' round trips go into lines of their own, broken where a probe
// went unanswered; sleeps, and the outages they caused, are shaded apart from
// the outages.
void TestReportPage::chartDrawsProbesAndSleeps() {
    const Record r = ReadText(DiagnosedDay());
    const Figures f = ComputeFigures(r);
    // The outage after the sleep is kept in a list of its own and is not among the two real ones.
    QCOMPARE(f.Outages.size(), std::size_t(2));
    QCOMPARE(f.AsleepOutages.size(), std::size_t(1));
    // One column per 10 s of the 1280 s.
    const ChartData data = ReduceForChart(r, f, 128);
    QCOMPARE(data.GatewayColumns.size(), std::size_t(128));
    QCOMPARE(data.HopColumns.size(), std::size_t(128));
    auto replies = [](const std::vector<ChartColumn>& columns) {
        std::uint32_t n = 0;
        for (const ChartColumn& c : columns)
            n += c.Replies;
        return n;
    };
    QCOMPARE(replies(data.GatewayColumns), 11u); // the gateway answered 11 of its 18 probes
    QCOMPARE(replies(data.HopColumns), 8u);
    QCOMPARE(data.ProbeMax, 2500u);
    // 50 s (in the column from 45 s): the first answer after the router's outage.
    QVERIFY(data.GatewayColumns[4].BreakBefore);
    // The gateway went on answering while the provider was down, so its line runs through that
    // outage unbroken; only the destination and the hop failed there.
    QVERIFY(!data.GatewayColumns[2].BreakBefore);
    // The outages from 17 s and 42 s in red; the sleep from 60 s to 1260 s
    // and the outage after it (from 1272 s) in grey.
    QCOMPARE(data.OutageRuns, (std::vector<std::pair<int, int>>{{1, 2}, {4, 5}}));
    // The sleep and the outage after it stay two runs, as awake time lies between them. The
    // second, from 1272 to 1275.012 s, begins and ends in the same column.
    QCOMPARE(data.SleepRuns, (std::vector<std::pair<int, int>>{{5, 125}, {127, 127}}));
    const std::string svg = ChartSvg(r, f);
    for (const char* part : {"class=\"rtt-gateway\"", "class=\"rtt-hop\"", "class=\"asleep\"",
                             "the router (gateway)", "this machine asleep"})
        QVERIFY2(svg.find(part) != std::string::npos, part);
}

// The page of such a record: the verdict in a "Where" column, the outages of
// a sleeping machine apart and not downtime, and the evidence for the
// provider of the outages at the provider alone.
void TestReportPage::pageTellsWhereOutagesWere() {
    const Record r = ReadText(DiagnosedDay());
    const Figures f = ComputeFigures(r);
    const QString html = QString::fromStdString(RenderPage(r, f, PageOptions()));
    auto has = [&](const QString& part) {
        if (!html.contains(part))
            qWarning("missing: %s", qPrintable(part));
        return html.contains(part);
    };
    QVERIFY(has(QStringLiteral("<th>Failed pings</th><th>Where</th><th>Note</th>")));
    QVERIFY(has(QStringLiteral("<td class=\"where\">provider</td>")));
    QVERIFY(has(QStringLiteral("<td class=\"where\">router</td>")));
    QVERIFY(has(QStringLiteral("<h2>Outages while this machine was asleep</h2>")));
    // The day starts at 08:00:00, so 08:21:02 is 1262 s into it: the outcome of the first ping
    // after waking, sent at 1260 s and given up 2 s later.
    QVERIFY(has(QStringLiteral("<td class=\"n\">3</td><td>2026-12-13 08:21:02.000</td>")));
    QVERIFY(has(QStringLiteral("<td class=\"where\">asleep</td>")));
    // Downtime and availability leave the sleep and its outage out.
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Outages</th><td>2, 00:00:11.024 in all</td>")));
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Outages while asleep</th><td>1, 00:00:03.012")));
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Asleep</th><td>1 sleep, 00:20:00.000")));
    // Of the 1280 s, 1200 were slept through, which leaves 80000 ms as the whole. Counting the
    // sleep as monitored time would make the availability look far better than it was.
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Availability</th><td>") +
                QString::fromStdString(PercentText(80000 - 11024, 80000))));
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Late replies</th><td>1 (")));
    // The late reply to the ping at 55 s is not a response: seven pings were answered in time, and
    // the late one is counted in its own row.
    QVERIFY(has(QStringLiteral("<th scope=\"row\">Responses</th><td>7</td>")));

    // The evidence: the provider's outage alone, with what the probes said.
    const qsizetype evidence = html.indexOf(QStringLiteral("<h2 id=\"provider\">Evidence for your "
                                                           "provider</h2>"));
    // Must hold before `section` is cut out, since a position of -1 would give a meaningless piece
    // of the page.
    QVERIFY(evidence > 0);
    // Cuts from this heading to the next one. The search starts 4 characters on so as not to find
    // the heading's own "<h2" again; without the cut, rows of the other tables would be counted
    // below.
    const QString section =
        html.mid(evidence, html.indexOf(QStringLiteral("<h2"), evidence + 4) - evidence);
    QVERIFY2(section.contains(QStringLiteral("One outage, 00:00:03.012 in all")),
             qPrintable(section));
    QVERIFY(section.contains(QStringLiteral(
        "<td class=\"n\">1</td><td>2026-12-13 08:00:17.000</td><td>2026-12-13 08:00:20.012</td>"
        "<td class=\"n\">00:00:03.012</td><td><code>192.0.2.1</code> answered 3 of 3 "
        "probes</td><td><code>198.51.100.1</code> answered 0 of 3 probes</td>")));
    // One table row in the whole section: neither the router's outage nor the one after the sleep
    // is held against the provider.
    QCOMPARE(section.count(QStringLiteral("<tr><td")), 1);
    QVERIFY(has(QStringLiteral("<code>provider</code> when the gateway answered")));
}

// A record of the destination's pings alone, in the new columns, makes the
// very page the same pings make in the old ones: none of the above.
void TestReportPage::pageOfTheDestinationsPingsAlone() {
    tarvelo::test::DiagnosedLines d;
    // Three failures in a row make an outage, so the page has an outage table, and the words that
    // must be absent below are looked for where they could appear.
    d.Ping(0, 0.01, 900).Ping(5, 7).Ping(10, 12).Ping(15, 17).Ping(20, 20.01, 800);
    const QByteArray text = d.Record();
    QByteArray old;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.isEmpty())
            old += line.left(line.indexOf(line.startsWith("time,") ? ",kind," : ",ping,")) + '\n';
    }
    // Proves that the cut happened. Had it not, `old` would still hold the new columns and the two
    // pages would be equal without showing anything.
    QVERIFY2(old.startsWith("time,sequence,destination,address,status,status_text,rtt_us,"
                            "outcome_time,elapsed_ms\n2026"),
             old.constData());
    const Record before = ReadText(old);
    const Record now = ReadText(text);
    QVERIFY(!now.Diagnosed());
    PageOptions options;
    options.RecordName = "record.csv";
    const std::string page = RenderPage(now, ComputeFigures(now), options);
    // Both pages are rendered with the same options, so a difference can come from nothing but how
    // the extra columns were read.
    QCOMPARE(page, RenderPage(before, ComputeFigures(before), options));
    for (const char* absent : {"Where", "asleep", "Evidence", "gateway", "Late"})
        QVERIFY2(page.find(absent) == std::string::npos, absent);
}

// Starts the tests with a QCoreApplication, so no display is needed. The include below brings in
// what moc generates for the class; it has to stand here because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReportPage)
#include "tst_report_page.moc"
