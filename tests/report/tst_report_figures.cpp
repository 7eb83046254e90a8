// Reading a per-ping record and the figures computed from it, against small
// hand-made records whose answers are known.

#include "diagnosed_record.h"
#include "figures.h"
#include "record.h"
#include "scripted_record.h"

#include <QtTest>

using namespace tarvelo::report;
using tarvelo::LocalPath;
using tarvelo::Verdict;
namespace test = tarvelo::test;

namespace {

// The seven columns a record must have. It is also added again in the middle of a text, where it
// starts a new test.
const QByteArray Header = "time,sequence,destination,address,status,status_text,rtt_us\n";
// 2026-12-13T00:00:00.000Z
constexpr std::int64_t Base = 1797120000000;

// Milliseconds become hours, minutes, seconds and thousandths: 625.005 gives 00:10:25.005. The
// hours are not wrapped at 24, so `seconds` must lie within the day.
QByteArray Time(double seconds) {
    // Adding 0.5 before the cast rounds to the nearest millisecond. A value such as 25.005 has no
    // exact binary form, and plain truncation could make it 25.004.
    const auto ms = static_cast<std::int64_t>(seconds * 1000 + 0.5);
    return QStringLiteral("2026-12-13T%1:%2:%3.%4Z")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'))
        .toLatin1();
}

// A reply at `seconds` after midnight, attempt `seq`, of `rttUs`.
QByteArray R(double seconds, int seq, qint64 rttUs = 500) {
    // The time is that of the tick; these columns have no place for when the reply came.
    return Time(seconds) + ',' + QByteArray::number(seq) + ",127.0.0.1,127.0.0.1,0,Success," +
           QByteArray::number(rttUs) + '\n';
}

// A failed ping (a time-out unless `status` says otherwise).
QByteArray F(double seconds, int seq, int status = 11010) {
    // The status text stays the same whatever the code, and the last field is empty: a failure has
    // no round-trip time.
    return Time(seconds) + ',' + QByteArray::number(seq) + ",127.0.0.1,127.0.0.1," +
           QByteArray::number(status) + ",Request timed out,\n";
}

// The header of records with the outcome's time and the monitor's clock.
const QByteArray MHeader =
    "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms\n";

// A line of such a record: ticked at `tick`, counted at `outcome` (seconds
// after midnight on the wall clock) when the monitor's clock read `elapsedMs`.
QByteArray M(double tick, int seq, double outcome, qint64 elapsedMs, qint64 rttUs = -1) {
    // A negative `rttUs` makes a time-out with an empty rtt_us. `outcome` and `elapsedMs` are
    // given separately, so a test can move the wall clock without moving the monitor's clock.
    return Time(tick) + ',' + QByteArray::number(seq) + ",h,127.0.0.1," +
           (rttUs >= 0 ? "0,Success," + QByteArray::number(rttUs)
                       : QByteArray("11010,Request timed out,")) +
           ',' + Time(outcome) + ',' + QByteArray::number(elapsedMs) + '\n';
}

// For texts that are expected to be records. One that is not gives a warning with the reason and
// whatever data there is, so the comparison that then fails comes with an explanation.
Record Read(const QByteArray& text) {
    // The view takes the length from the array, so zero bytes inside the text do not end it.
    const ReadResult result = ParseRecord(std::string_view(text.constData(), text.size()));
    if (!result.IsRecord)
        qWarning("not a record: line %llu: %s", static_cast<unsigned long long>(result.BadLine),
                 result.Problem.c_str());
    return result.Data;
}

// Turns milliseconds since 1970 back into seconds after midnight, so Base + 25005 reads "25.005".
// QString::number() keeps six significant digits; expected times with more would come out rounded.
QString Seconds(std::int64_t t) {
    return QString::number((t - Base) / 1000.0);
}

// The outages as "start-end xFAILURES ENDING[ dDAMAGED]; ...", times in seconds
// after midnight.
QString Outages(const Figures& f) {
    // Turns the list into one text, so that a data row can state the outages in a string and a
    // mismatch is readable. No outage gives an empty string.
    QStringList parts;
    for (const Outage& o : f.Outages) {
        // Indexed by the value of the enumeration, so the order here must follow its order.
        static const char* const endings[] = {"reply", "test-ended", "ongoing"};
        QString text = QStringLiteral("%1-%2 x%3 %4")
                           .arg(Seconds(o.Start), Seconds(o.End))
                           .arg(o.Failures)
                           .arg(QLatin1String(endings[static_cast<int>(o.Ended)]));
        // The suffix appears only where damaged lines fell within the outage, which keeps the
        // usual expectation short.
        if (o.DamagedWithin > 0)
            text += QStringLiteral(" d%1").arg(o.DamagedWithin);
        parts << text;
    }
    return parts.join(QStringLiteral("; "));
}

// Shows the listed damaged lines, not all of them: the list stops at Record::MaxListedDamaged
// while the count goes on.
QString DamagedLines(const Record& r) {
    QStringList lines;
    for (const DamagedLine& d : r.FirstDamaged)
        lines << QString::number(d.Line);
    return lines.join(QLatin1Char(','));
}

// Lines of several destinations, each from its own DiagnosedLines (its own
// sequence numbers), in one record in the order they are written.
class SharedRecord {
public:
    // One writer for each entry, not for each name: a name given twice gets two writers, both
    // counting from 0, which is how a second test of the same destination is made.
    explicit SharedRecord(std::initializer_list<const char*> destinations) {
        for (const char* name : destinations) {
            Lines.emplace_back();
            Lines.back().Destination = name;
        }
    }
    // Appends what `write` writes for destination `i`.
    template <typename Write> SharedRecord& Of(std::size_t i, Write write) {
        // The writer keeps its sequence counter between calls, so the pings of a destination go on
        // counting however many lines of others come between.
        write(Lines[i]);
        Text += Lines[i].Text;
        // The lines have been moved to the shared text; left in place, they would be added a
        // second time by the next call.
        Lines[i].Text.clear();
        return *this;
    }
    // Puts the header in front when asked, so more lines may still be added afterwards and a later
    // call includes them.
    QByteArray Record() const { return test::DiagnosedLines::Header() + Text; }

private:
    // Addressed by position in the constructor's list; an index past its end is not checked.
    std::vector<test::DiagnosedLines> Lines;
    // The lines of all destinations in the order of the calls to Of(), which need not be the order
    // of their times.
    QByteArray Text;
};

// A monitor of three destinations, one tick a second, all three in each
// tick: the second fails at ticks 4 to 7 (an outage, with its verdicts and a
// probe of its gateway) and all three fail once at tick 9, the third also at
// tick 2. The first has a path reading, and the machine slept once (after
// tick 10).
QByteArray WatchedTogether() {
    // Three destinations over 12 ticks make 36 pings. Of these 8 fail: 3 at tick 9, 4 of the
    // second destination and 1 of the third, which leaves 28 replies. The rows of
    // oneDestinationOfMany_data() count on these numbers.
    SharedRecord r({"192.0.2.10", "198.51.100.20", "203.0.113.30"});
    r.Of(0, [](test::DiagnosedLines& d) { d.Path(0, "up"); });
    for (int tick = 0; tick < 12; ++tick) {
        for (std::size_t i = 0; i < 3; ++i) {
            // Within a tick the destinations are 10 ms apart, so their lines have different times
            // and a fixed order.
            const double at = tick + 0.01 * static_cast<double>(i);
            const bool fails =
                tick == 9 || (i == 1 && tick >= 4 && tick <= 7) || (i == 2 && tick == 2);
            // A failure is counted half a second after its tick and a reply after 12 ms, the same
            // 12000 microseconds its round trip says.
            r.Of(i, [&](test::DiagnosedLines& d) {
                if (fails)
                    d.Ping(at, at + 0.5);
                else
                    d.Ping(at, at + 0.012, 12000);
            });
        }
        // The events come after the three pings of their tick. Their place in the file matters, as
        // lines are read in file order and not sorted by time.
        if (tick == 10)
            r.Of(0, [](test::DiagnosedLines& d) { d.Sleep(10.5, 0.2); });
        if (tick == 5)
            r.Of(1, [](test::DiagnosedLines& d) { d.Gateway(5.2, false); });
        // The third failure in a row of the second destination is that of tick 6: sent at 6.01 and
        // counted at 6.51, which is when its outage is declared.
        if (tick == 6)
            r.Of(1, [](test::DiagnosedLines& d) { d.Verdict(6.51, "unknown", "declared"); });
        // The reply of tick 8 is counted at 8.01 + 0.012 = 8.022. From 6.51 that is 1.512 seconds,
        // the 1512 ms written here.
        if (tick == 8)
            r.Of(1, [](test::DiagnosedLines& d) { d.Verdict(8.022, "unknown", "ended", 1512); });
    }
    return r.Record();
}

// The outages as "xFAILURES DURATIONms; ...".
QString OutageLengths(const Figures& f) {
    // Leaves out the times, for records where only the number of failures and the length matter.
    QStringList parts;
    for (const Outage& o : f.Outages)
        parts << QStringLiteral("x%1 %2ms").arg(o.Failures).arg(o.Duration());
    return parts.join(QStringLiteral("; "));
}

} // namespace

// Has no fields: the records are built in memory by each test, so the tests do not depend on their
// order or on files.
class TestReportFigures : public QObject {
    Q_OBJECT

private slots:
    void outages_data();
    void outages();
    void measuredOutages_data();
    void measuredOutages();
    void readInPieces();
    void roundTrip_data();
    void roundTrip();
    void damagedLines_data();
    void damagedLines();
    void notARecord_data();
    void notARecord();
    void fieldsAndTargets();
    void manyDamagedLinesAreCountedAndTheFirstListed();
    void diagnosedLinesAreKeptApart();
    void diagnosedLinesDamaged_data();
    void diagnosedLinesDamaged();
    void newColumnsReadAsTheOld();
    void verdictsAndSleeps_data();
    void verdictsAndSleeps();
    void evidenceDuringAnOutage();
    void verdictsOfADayAgree();
    void oneDestinationOfMany_data();
    void oneDestinationOfMany();
};

// An outage begins with the third failure in a row and ends with the next reply. Its failures
// include the first two, its length does not. Times here are those of the ticks, as the seven
// columns have no others.
void TestReportFigures::outages_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("outages");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("responses");
    QTest::addColumn<int>("tests");
    QTest::addColumn<qint64>("monitoredMs");
    QTest::addColumn<qint64>("outageMs");
    QTest::addColumn<QString>("damaged");

    // The third of the failures at 0 to 4 is at 2 and the last at 4: five failures, but only 2
    // seconds of outage out of 4 monitored.
    QTest::newRow("no reply at all") << Header + F(0, 0) + F(1, 1) + F(2, 2) + F(3, 3) + F(4, 4)
                                     << "2-4 x5 ongoing" << 5 << 0 << 1 << 4000LL << 2000LL << "";
    // The third failure is also the last line, so the outage counts with a length of 0.
    QTest::newRow("one outage at the end")
        << Header + R(0, 0) + R(1, 1) + F(2, 2) + F(3, 3) + F(4, 4) << "4-4 x3 ongoing" << 5 << 2
        << 1 << 4000LL << 0LL << "";
    // Starts at 3, the third failure, and ends at 5, the reply. The reply at 6 adds to the
    // monitored time only.
    QTest::newRow("outage ended by a reply")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + F(3, 3) + F(4, 4) + R(5, 5) + R(6, 6)
        << "3-5 x4 reply" << 7 << 3 << 1 << 6000LL << 2000LL << "";
    // Four failures in all, but the reply at 3 sets the count back, so neither pair reaches three.
    QTest::newRow("two failures are no outage")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + R(3, 3) + F(4, 4) + F(5, 5) << "" << 6 << 2 << 1
        << 5000LL << 0LL << "";
    // Three different codes form one run: what matters is that the status is not 0.
    QTest::newRow("any failure status counts")
        << Header + R(0, 0) + F(1, 1, 11003) + F(2, 2, 11018) + F(3, 3, 11013) + R(4, 4)
        << "3-4 x3 reply" << 5 << 2 << 1 << 4000LL << 1000LL << "";
    // The first outage takes 3 - 2 = 1 second and the second 9.5 - 6 = 3.5, together 4500 ms. The
    // late reply at 9.5 shows that the end is its own time and not the next whole tick.
    QTest::newRow("two outages") << Header + F(0, 0) + F(1, 1) + F(2, 2) + R(3, 3) + F(4, 4) +
                                        F(5, 5) + F(6, 6) + F(7, 7) + R(9.5, 8)
                                 << "2-3 x3 reply; 6-9.5 x4 reply" << 9 << 2 << 1 << 9500LL
                                 << 4500LL << "";
    // Lines of the same millisecond are all counted and keep the order of the file: the run of
    // three and the reply ending it all stand at 1.
    QTest::newRow("duplicate times")
        << Header + R(0, 0) + F(1, 1) + F(1, 2) + F(1, 3) + R(1, 4) + R(1, 5) << "1-1 x3 reply" << 6
        << 3 << 1 << 1000LL << 0LL << "";
    QTest::newRow("all at one time") << Header + F(7, 0) + F(7, 1) + F(7, 2) << "7-7 x3 ongoing"
                                     << 3 << 0 << 1 << 0LL << 0LL << "";
    // The sequence falls from 2 to 0, so a second test begins and each run has two failures only.
    // The 8 seconds between the tests are not monitored: 2 + 2 = 4 seconds count.
    QTest::newRow("a restart of the sequence breaks a run")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + F(10, 0) + F(11, 1) + R(12, 2) << "" << 6 << 2
        << 2 << 4000LL << 0LL << "";
    // No reply ended it, and the next test must not: it ends at the last failure of its own test,
    // at 3, and not at the reply 97 seconds later.
    QTest::newRow("outage running when its test ends")
        << Header + F(0, 0) + F(1, 1) + F(2, 2) + F(3, 3) + R(100, 0) + R(101, 1)
        << "2-3 x4 test-ended" << 6 << 2 << 2 << 4000LL << 1000LL << "";
    // The sequence goes from 6 to 3, and any step back starts a test. The runs are two and two,
    // and the monitored time is 1 + 2 seconds, without the second between the tests.
    QTest::newRow("a sequence that falls back but not to 0 starts a test")
        << Header + F(0, 5) + F(1, 6) + F(2, 3) + F(3, 4) + R(4, 5) << "" << 5 << 1 << 2 << 3000LL
        << 0LL << "";
    // The sequence goes on from 2 to 3, so it is the repeated header alone that parts the tests
    // and splits the four failures into two and two.
    QTest::newRow("the header again starts a test")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + Header + F(3, 3) + F(4, 4) + R(5, 5) << "" << 6
        << 2 << 2 << 4000LL << 0LL << "";
    // The header is the first line and the pings are the next three, so the cut one is the fifth.
    // It might have been a third failure, but it is not counted as one.
    QTest::newRow("cut mid-line at the end")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + "2026-12-13T00:00:03.000Z,3,127.0.0.1,127.0"
        << "" << 3 << 1 << 1 << 2000LL << 0LL << "5";
    // Chopping the line end leaves a line with all its fields. It is still refused, because a
    // number at the end of a cut line could have lost digits without showing it.
    QTest::newRow("a last line without its line end is not read, even if it looks whole")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + R(3, 3).chopped(1) << "" << 3 << 1 << 1 << 2000LL
        << 0LL << "5";
    // A damaged line neither counts as a failure nor ends the run. The outage goes on across it
    // and carries a note, d1, that one line within it could not be read.
    QTest::newRow("a damaged line inside a run")
        << Header + R(0, 0) + F(1, 1) + F(2, 2) + "garbage\n" + F(3, 3) + R(4, 4)
        << "3-4 x3 reply d1" << 5 << 2 << 1 << 4000LL << 1000LL << "5";
    // The cut line comes after the last failure; as the outage is still running at the end, the
    // damage counts as within it.
    QTest::newRow("a cut line after an outage at the end")
        << Header + F(0, 0) + F(1, 1) + F(2, 2) + "2026-12-13T00:00:03"
        << "2-2 x3 ongoing d1" << 3 << 0 << 1 << 2000LL << 0LL << "5";
    // Taken as neither a reply nor a failure: the run stays at two, and the attempts are three.
    // The monitored time still goes from 0 to 3, as it depends on the first and last good lines.
    QTest::newRow("a reply without a round-trip time is damaged")
        << Header + F(0, 0) + F(1, 1) + "2026-12-13T00:00:02.000Z,2,a,a,0,Success,\n" + R(3, 3)
        << "" << 3 << 1 << 1 << 3000LL << 0LL << "4";
    // The status decides and not the round-trip time: an answer from a router on the way has one,
    // but the destination was not reached.
    QTest::newRow("a failure with a round-trip time is a failure")
        << Header + F(0, 0) + F(1, 1) + "2026-12-13T00:00:02.000Z,2,a,b,11013,TTL expired,812\n" +
               R(3, 3)
        << "2-3 x3 reply" << 4 << 1 << 1 << 3000LL << 1000LL << "";
    // Lines keep their file order even as the clock runs back. The outage from 7 to 6 counts as 0
    // and not as minus one second, while the monitored time is the 4 seconds between 10 and 6.
    QTest::newRow("times going backwards")
        << Header + R(10, 0) + F(9, 1) + F(8, 2) + F(7, 3) + R(6, 4) << "7-6 x3 reply" << 5 << 2
        << 1 << 4000LL << 0LL << "";
    // The replacement covers the header as well; a carriage return kept as part of the last
    // column's name would make it unknown.
    QTest::newRow("CR LF line ends")
        << QByteArray(Header + R(0, 0) + F(1, 1) + F(2, 2) + F(3, 3) + R(4, 4))
               .replace("\n", "\r\n")
        << "3-4 x3 reply" << 5 << 2 << 1 << 4000LL << 1000LL << "";
    // Without skipping the mark the first column's name would not be "time" and the file would not
    // be a record.
    QTest::newRow("byte order mark")
        << "\xEF\xBB\xBF" + Header + R(0, 0) + R(1, 1) << "" << 2 << 2 << 1 << 1000LL << 0LL << "";
    // A monitor stopped before its first ping leaves this. It is a record with no tests, and the
    // figures must come out as zeros.
    QTest::newRow("header only") << Header << "" << 0 << 0 << 0 << 0LL << 0LL << "";
    // The rule that a line without its end is damaged does not apply to the header in the first
    // line.
    QTest::newRow("header only, without its line end")
        << Header.chopped(1) << "" << 0 << 0 << 0 << 0LL << 0LL << "";
    // Columns are found by name and not by place. The unknown ttl is skipped, and so are the
    // fields past the last named column, which the later lines do not have at all.
    QTest::newRow("columns in another order, and more of them")
        << QByteArray("rtt_us,status,ttl,status_text,address,destination,sequence,time\n"
                      "500,0,64,Success,127.0.0.1,h,0,2026-12-13T00:00:00.000Z,extra,more\n"
                      ",11010,,Request timed out,127.0.0.1,h,1,2026-12-13T00:00:01.000Z\n"
                      ",11010,,Request timed out,127.0.0.1,h,2,2026-12-13T00:00:02.000Z\n"
                      ",11010,,Request timed out,127.0.0.1,h,3,2026-12-13T00:00:03.000Z\n"
                      "600,0,64,Success,127.0.0.1,h,4,2026-12-13T00:00:04.000Z\n")
        << "3-4 x3 reply" << 5 << 2 << 1 << 4000LL << 1000LL << "";
    // Surplus fields are passed over, a quoted one with a comma inside too, since they still have
    // to be split correctly.
    QTest::newRow("extra fields on lines of the seven-column header")
        << Header + "2026-12-13T00:00:00.000Z,0,h,127.0.0.1,0,Success,500,x,\"y,z\"\n" + R(1, 1)
        << "" << 2 << 2 << 1 << 1000LL << 0LL << "";
}

// Reads the text, computes the figures and compares them with the row. The damaged lines are
// checked on the record itself, as the figures are made from the good ones.
void TestReportFigures::outages() {
    QFETCH(QByteArray, text);
    QFETCH(QString, outages);
    QFETCH(int, attempts);
    QFETCH(int, responses);
    QFETCH(int, tests);
    QFETCH(qint64, monitoredMs);
    QFETCH(qint64, outageMs);
    QFETCH(QString, damaged);

    const Record record = Read(text);
    const Figures f = ComputeFigures(record);
    QCOMPARE(Outages(f), outages);
    QCOMPARE(f.Attempts, static_cast<std::uint64_t>(attempts));
    QCOMPARE(f.Responses, static_cast<std::uint64_t>(responses));
    // Every good ping is either a reply or a failure, so the third number follows from the other
    // two.
    QCOMPARE(f.Failures, static_cast<std::uint64_t>(attempts - responses));
    QCOMPARE(static_cast<int>(f.Tests.size()), tests);
    QCOMPARE(f.Monitored, monitoredMs);
    QCOMPARE(f.OutageTime, outageMs);
    QCOMPARE(DamagedLines(record), damaged);
    // The expected count comes from the expected list: "3,4" has one comma and so two lines, an
    // empty text none. This holds while a row has fewer damaged lines than the list can take.
    QCOMPARE(record.Damaged, static_cast<std::uint64_t>(
                                 damaged.isEmpty() ? 0 : damaged.count(QLatin1Char(',')) + 1));
}

// Here the start and end of an outage are wall clock times, while its length comes from
// elapsed_ms, so the two need not agree.
void TestReportFigures::measuredOutages_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("outages"); // start and end: when counted
    QTest::addColumn<qint64>("outageMs");
    QTest::addColumn<qint64>("monitoredMs");
    QTest::addColumn<int>("unmeasuredTests");
    QTest::addColumn<QString>("damaged");

    // Pings 5 s apart, time-outs of 3 s: the outage runs from the third
    // failure's time-out to the reply, 7.005 s, on the monitor's clock (the
    // log's figure; between ticks it would be 10 s).
    const QByteArray replyFirst = M(0, 0, 0.01, 1000010, 10000);
    // Failures 1 to 4 are counted 3 seconds after their ticks at 5, 10, 15 and 20. The third is
    // counted at 1018000 on the monitor's clock and the reply at 1025005: 7005 ms.
    const QByteArray run = replyFirst + M(5, 1, 8, 1008000) + M(10, 2, 13, 1013000) +
                           M(15, 3, 18, 1018000) + M(20, 4, 23, 1023000) +
                           M(25, 5, 25.005, 1025005, 5000);
    // Monitored time runs from the first outcome to the last: 1025005 - 1000010 = 24995 ms.
    QTest::newRow("from the third failure's outcome to the reply's")
        << MHeader + run << "18-25.005 x4 reply" << 7005LL << 24995LL << 0 << "";
    // From the third failure on, the wall clock is 600 seconds ahead. The start and end show that,
    // the length and the monitored time do not.
    QTest::newRow("the wall clock set forward meanwhile")
        << MHeader + replyFirst + M(5, 1, 8, 1008000) + M(10, 2, 13, 1013000) +
               M(615, 3, 618, 1018000) + M(620, 4, 623, 1023000) + M(625, 5, 625.005, 1025005, 5000)
        << "618-625.005 x4 reply" << 7005LL << 24995LL << 0 << "";
    // The third failure now has an earlier wall clock time than the second, by almost an hour;
    // taken from that clock, the monitored time would be far off.
    QTest::newRow("the wall clock set back meanwhile")
        << MHeader + M(3600, 0, 3600.01, 1000010, 10000) + M(3605, 1, 3608, 1008000) +
               M(3610, 2, 3613, 1013000) + M(15, 3, 18, 1018000) + M(20, 4, 23, 1023000) +
               M(25, 5, 25.005, 1025005, 5000)
        << "18-25.005 x4 reply" << 7005LL << 24995LL << 0 << "";
    // From the third failure's outcome to the fourth's is 1023000 - 1018000 = 5000 ms, and the
    // monitored time ends there too, at 22990 ms.
    QTest::newRow("an outage running at the end: up to the last failure")
        << MHeader + replyFirst + M(5, 1, 8, 1008000) + M(10, 2, 13, 1013000) +
               M(15, 3, 18, 1018000) + M(20, 4, 23, 1023000)
        << "18-23 x4 ongoing" << 5000LL << 22990LL << 0 << "";
    // elapsed_ms comes first and outcome_time last. The outage runs from 1003000 to 1003500, and
    // 1003500 - 1000010 = 3490 ms are monitored.
    QTest::newRow("columns in another order, and more")
        << QByteArray("elapsed_ms,x,time,sequence,destination,address,status,status_text,rtt_us,"
                      "outcome_time\n") +
               "1000010,,2026-12-13T00:00:00.000Z,0,h,a,0,Success,9,2026-12-13T00:00:00.010Z\n" +
               "1001000,,2026-12-13T00:00:01.000Z,1,h,a,11010,t,,2026-12-13T00:00:02.000Z\n" +
               "1002000,,2026-12-13T00:00:02.000Z,2,h,a,11010,t,,2026-12-13T00:00:03.000Z\n" +
               "1003000,,2026-12-13T00:00:03.000Z,3,h,a,11010,t,,2026-12-13T00:00:04.000Z\n" +
               "1003500,,2026-12-13T00:00:04.000Z,4,h,a,0,Success,9,2026-12-13T00:00:04.500Z\n"
        << "4-4.5 x3 reply" << 500LL << 3490LL << 0 << "";
    const QByteArray ticksOnly = R(0, 0) + F(5, 1) + F(10, 2) + F(15, 3) + F(20, 4) + R(25, 5);
    QByteArray withoutElapsed;
    // Splitting at the line ends leaves an empty piece after the last one. Without the check it
    // would become a line of its own, ",x", and count as damaged.
    for (const QByteArray& line : ticksOnly.split('\n'))
        if (!line.isEmpty())
            withoutElapsed += line + ",x\n";
    // outcome_time alone is of no use without the monitor's clock, so its "x" is not even read as
    // a time and damages nothing. The outage is taken between ticks, 25 - 15 = 10 seconds, and the
    // test counts as unmeasured.
    QTest::newRow("without elapsed_ms: between ticks")
        << "time,sequence,destination,address,status,status_text,rtt_us,outcome_time\n" +
               withoutElapsed
        << "15-25 x4 reply" << 10000LL << 25000LL << 1 << "";
    // The second header changes the columns and starts a test. The figures add up over both ways
    // of measuring: 10000 + 7005 = 17005 ms of outage and 25000 + 24995 = 49995 ms monitored.
    QTest::newRow("an older record appended to by a newer monitor")
        << Header + ticksOnly + MHeader + run << "15-25 x4 reply; 18-25.005 x4 reply" << 17005LL
        << 49995LL << 1 << "";
    // The other way round: the second test has no clock of the monitor and adds the 1000 ms
    // between its two ticks to the 24995 of the first.
    QTest::newRow("a newer record appended to by an older monitor")
        << MHeader + run + Header + R(100, 0) + R(101, 1) << "18-25.005 x4 reply" << 7005LL
        << 25995LL << 1 << "";
    // Such a line is damaged, and that is all: the columns stay as they were and no new test
    // starts, or the next line would not be read and the monitored 1000 ms between the two pings
    // would be lost.
    QTest::newRow("a header line without the columns a record needs")
        << MHeader + M(0, 0, 0.01, 1000010, 10000) + "time,sequence,rtt_us\n" +
               M(1, 1, 1.01, 1001010, 10000)
        << "" << 0LL << 1000LL << 0 << "3";
    // The line end is chopped off to append the two fields. A bad time in a column that is in use
    // damages the whole line, although the tick itself could be read.
    QTest::newRow("outcome_time that is no time")
        << MHeader + M(0, 0, 0.01, 1000010, 10000) + R(1, 1).chopped(1) + ",soon,1001000\n" +
               M(2, 2, 2.01, 1002010, 10000)
        << "" << 0LL << 2000LL << 0 << "3";
    // The clock reading occurs once in the line, so the replacement changes this field alone. The
    // time monitored still spans the good lines around it, 2000 ms.
    QTest::newRow("elapsed_ms that is no number")
        << MHeader + M(0, 0, 0.01, 1000010, 10000) +
               M(1, 1, 1.01, 1001010, 10000).replace("1001010", "-5") +
               M(2, 2, 2.01, 1002010, 10000)
        << "" << 0LL << 2000LL << 0 << "3";
    // Fields hold no line breaks: a quoted one from elsewhere damages the two
    // lines it spans and nothing after them.
    QTest::newRow("a line break inside a quoted field")
        << MHeader + M(0, 0, 0.01, 1000010, 10000) + "2026-12-13T00:00:01.000Z,1,\"a\nb\",x,0," +
               "Success,5,2026-12-13T00:00:01.010Z,1001010\n" + M(2, 2, 2.01, 1002010, 10000)
        << "" << 0LL << 2000LL << 0 << "3,4";
}

// Records with the outcome's time and the monitor's clock: an outage lasts
// from the third failure's outcome to the reply's on that clock, as the log
// measures it, whatever the wall clock did; records (or tests) without them
// are measured between ticks.
void TestReportFigures::measuredOutages() {
    QFETCH(QByteArray, text);
    QFETCH(QString, outages);
    QFETCH(qint64, outageMs);
    QFETCH(qint64, monitoredMs);
    QFETCH(int, unmeasuredTests);
    QFETCH(QString, damaged);

    const Record record = Read(text);
    // The same function as for records of ticks only; which way a test is measured is decided from
    // the record, not by the caller.
    const Figures f = ComputeFigures(record);
    QCOMPARE(Outages(f), outages);
    QCOMPARE(f.OutageTime, outageMs);
    QCOMPARE(f.Monitored, monitoredMs);
    // Tells how many tests had to be measured between ticks, so that a mix of both ways is seen.
    QCOMPARE(f.UnmeasuredTests, static_cast<std::uint64_t>(unmeasuredTests));
    QCOMPARE(DamagedLines(record), damaged);
}

// Read in pieces cut anywhere, a record reads as it does whole.
void TestReportFigures::readInPieces() {
    // Puts the places where a cut could do harm into seven lines: the byte order mark, a doubled
    // quote, CR LF, a damaged line, a change of columns and a last line without its end.
    const QByteArray text = "\xEF\xBB\xBF" + MHeader + M(0, 0, 0.01, 1000010, 10000) +
                            "2026-12-13T00:00:01.000Z,1,\"a,\"\"b\",x,11003,\"c\",,"
                            "2026-12-13T00:00:01.010Z,1001010\r\n" +
                            "garbage\n" + Header + R(5, 0) + M(6, 1, 6.5, 7, 9).chopped(9);
    // Turns the whole result into a list of texts, so that one comparison covers the pings, the
    // damaged lines with their reasons and the targets.
    auto describe = [](const ReadResult& r) {
        QStringList parts{QString::number(r.IsRecord), QString::number(r.Data.Lines),
                          QString::number(r.Data.Damaged)};
        for (const Ping& p : r.Data.Pings)
            parts << QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
                         .arg(p.Time)
                         .arg(p.OutcomeTime)
                         .arg(p.ElapsedMs)
                         .arg(p.Status)
                         .arg(p.RttUs)
                         .arg(p.Measured)
                         .arg(p.NewTest);
        for (const DamagedLine& d : r.Data.FirstDamaged)
            parts << QString::number(d.Line) + QString::fromStdString(d.Reason);
        for (const Target& t : r.Data.Targets)
            parts << QString::fromStdString(t.Destination + "|" + t.Address);
        return parts;
    };
    const QStringList whole =
        describe(ParseRecord(std::string_view(text.constData(), text.size())));
    // A record, seven lines, two of them damaged: the garbage and the last one. This pins down the
    // whole reading itself, as the comparisons below would also hold if all were wrong alike.
    QCOMPARE(whole.mid(0, 3), (QStringList{"1", "7", "2"}));
    // Both ends are included, so an empty first piece and an empty second piece are tried too.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        // A new reader for each cut, so that nothing carries over from the one before.
        RecordReader reader;
        reader.Feed(std::string_view(text.constData(), std::size_t(cut)));
        reader.Feed(std::string_view(text.constData() + cut, std::size_t(text.size() - cut)));
        QCOMPARE(describe(reader.Finish()), whole);
    }
    // One byte at a time: here a line is put together from many pieces, which two pieces cannot
    // show.
    RecordReader bytes;
    for (const char c : text)
        bytes.Feed(std::string_view(&c, 1));
    QCOMPARE(describe(bytes.Finish()), whole);
}

// Percentiles are values that occur, taken by rank: the smallest one that at least that share of
// the replies does not exceed. Jitter is the mean of the absolute steps between successive replies
// of a test.
void TestReportFigures::roundTrip_data() {
    // Round-trip times in order; -1 is a failed ping, -2 starts a new test.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<qint64>>("expected"); // count, min, median, p95, p99, max
    QTest::addColumn<QString>("mean");           // microseconds, rounded
    QTest::addColumn<QString>("jitter");

    QList<qint64> hundred;
    // With 100 values the rank of a percentile is the value itself: the 95th is 95.
    for (int i = 1; i <= 100; ++i)
        hundred << i;
    QList<qint64> twenty;
    // Falling values, so the figures must come from sorted times while the jitter needs them in
    // the order received.
    for (int i = 20; i >= 1; --i)
        twenty << i;
    QList<qint64> thousand; // 1000, 999, ..., 1: the 99th percentile is 990
    for (int i = 1000; i >= 1; --i)
        thousand << i;

    // The mean is 50.5 and shown as 51; each step is 1, and so is the jitter.
    QTest::newRow("1 to 100") << hundred << QList<qint64>{100, 1, 50, 95, 99, 100} << "51"
                              << "1";
    // For 20 values the ranks are 10 for the median, 19 for the 95th percentile and 20 for the
    // 99th, since 19.8 is rounded up.
    QTest::newRow("20 to 1") << twenty << QList<qint64>{20, 1, 10, 19, 20, 20} << "11"
                             << "1";
    QTest::newRow("1000 to 1") << thousand << QList<qint64>{1000, 1, 500, 950, 990, 1000} << "501"
                               << "1";
    // One value is every percentile at once. There is no step between two replies, so there is no
    // jitter, which is not the same as a jitter of 0.
    QTest::newRow("a single reply")
        << QList<qint64>{700} << QList<qint64>{1, 700, 700, 700, 700, 700} << "700"
        << "-";
    // The median of two is the lower one, 100, and not their mean. The step from 300 to 100 counts
    // as 200, without its sign.
    QTest::newRow("two replies") << QList<qint64>{300, 100}
                                 << QList<qint64>{2, 100, 100, 300, 300, 300} << "200"
                                 << "200";
    QTest::newRow("mean rounds half up")
        << QList<qint64>{1, 2} << QList<qint64>{2, 1, 1, 2, 2, 2} << "2"
        << "1";
    // The mean is 4 / 3, shown as 1. The steps are 0 and 1, whose mean of 0.5 is shown as 1.
    QTest::newRow("mean rounds down below half")
        << QList<qint64>{1, 1, 2} << QList<qint64>{3, 1, 1, 2, 2, 2} << "1"
        << "1";
    // The failures have no round-trip time but do not break the chain: 100 and 400 are neighbours,
    // a step of 300.
    QTest::newRow("failed pings between replies are passed over")
        << QList<qint64>{100, -1, -1, 400} << QList<qint64>{2, 100, 100, 400, 400, 400} << "250"
        << "300";
    // The steps are 300 within the first test and 100 within the second, 200 on average. The 600
    // between the tests must not count; with it the mean would be 333.
    QTest::newRow("no jitter across tests") << QList<qint64>{100, 400, -2, 1000, 1100}
                                            << QList<qint64>{4, 100, 400, 1100, 1100, 1100} << "650"
                                            << "200";
    QTest::newRow("one reply per test has no jitter")
        << QList<qint64>{100, -2, 900} << QList<qint64>{2, 100, 100, 900, 900, 900} << "500"
        << "-";
    // The value is 2 to the power of 32, less 1. Three of them do not fit into 32 bits, so the sum
    // must be kept in a wider type.
    QTest::newRow("the largest round trip a line may hold")
        << QList<qint64>{4294967295, 4294967295, 4294967295}
        << QList<qint64>{3, 4294967295, 4294967295, 4294967295, 4294967295, 4294967295}
        << "4294967295"
        << "0";
    // The zeros here are placeholders for no value; the count of 0 is what tells them from real
    // times.
    QTest::newRow("no reply") << QList<qint64>{-1, -1} << QList<qint64>{0, 0, 0, 0, 0, 0} << "-"
                              << "-";
}

// Builds a record from the list of times, one line a second, and compares the figures with the
// row. The sums are checked through the mean they give.
void TestReportFigures::roundTrip() {
    QFETCH(QList<qint64>, times);
    QFETCH(QList<qint64>, expected);
    QFETCH(QString, mean);
    QFETCH(QString, jitter);

    QByteArray text = Header;
    int seq = 0;
    double t = 0;
    for (const qint64 v : times) {
        // Only the sequence goes back to 0; that is enough for the reader to start a test. The
        // time goes on.
        if (v == -2) {
            seq = 0;
            continue;
        }
        text += v == -1 ? F(t, seq) : R(t, seq, v);
        ++seq;
        t += 1;
    }
    const Figures f = ComputeFigures(Read(text));
    const RoundTrip& r = f.Rtt;
    QCOMPARE((QList<qint64>{static_cast<qint64>(r.Count), r.Min, r.Median, r.P95, r.P99, r.Max}),
             expected);
    // Twice the mean plus one, halved, is the mean plus a half, and the cast cuts off the rest: 3
    // / 2 gives 2, 4 / 3 gives 1. Without values it returns "-" before it would divide by 0.
    auto rounded = [](std::uint64_t sum, std::uint64_t n) {
        if (n == 0)
            return QStringLiteral("-");
        return QString::number(
            static_cast<qulonglong>((2 * static_cast<long double>(sum) / n + 1) / 2));
    };
    QCOMPARE(rounded(r.Sum, r.Count), mean);
    QCOMPARE(rounded(r.JitterSum, r.JitterPairs), jitter);
}

// Each line stands between two good ones. The reason is searched for as a part of the message, so
// a row needs to give only what is particular to it.
void TestReportFigures::damagedLines_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason");

    // A blank line is not skipped in silence but counts as damage like any other.
    QTest::newRow("empty line") << QByteArray("") << "an empty line";
    // The last field is missing altogether, comma included; an empty one would be a seventh field.
    QTest::newRow("too few fields") << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,0,Success")
                                    << "6 fields where the header's columns need 7";
    // With a single field the message uses the singular.
    QTest::newRow("one field") << QByteArray("hello") << "1 field where";
    // Without the Z it would be a time in an unknown zone, and reading it as UTC would be a guess.
    QTest::newRow("time without zone") << QByteArray("2026-12-13T00:00:00.000,0,h,h,0,Success,5")
                                       << "time \"2026-12-13T00:00:00.000\"";
    QTest::newRow("time in local form")
        << QByteArray("13.12.2026 00:00:00,0,h,h,0,Success,5") << "is not a UTC time";
    // The form is right, but the year is no leap year: the day has to be checked against the
    // calendar.
    QTest::newRow("no such day") << QByteArray("2026-02-29T00:00:00.000Z,0,h,h,0,Success,5")
                                 << "is not a UTC time";
    QTest::newRow("negative sequence") << QByteArray("2026-12-13T00:00:00.000Z,-1,h,h,0,Success,5")
                                       << "sequence \"-1\" is not a whole number";
    // 2 to the power of 64, the first number that does not fit. It must be refused and not wrap
    // round to 0, which would look like a new test.
    QTest::newRow("sequence past 64 bits")
        << QByteArray("2026-12-13T00:00:00.000Z,18446744073709551616,h,h,0,Success,5")
        << "sequence";
    // Only digits are taken, so a sign that common number parsers accept is an error here.
    QTest::newRow("status with a sign") << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,+0,Success,5")
                                        << "status \"+0\" is not a status code";
    // 2 to the power of 32: cut to 32 bits it would become 0, which means a reply.
    QTest::newRow("status past 32 bits")
        << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,4294967296,x,") << "status";
    QTest::newRow("round trip with a fraction")
        << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,0,Success,1.5") << "rtt_us \"1.5\"";
    // One more than the largest value roundTrip_data() has accepted.
    QTest::newRow("round trip past 32 bits")
        << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,0,Success,4294967296") << "rtt_us";
    // The field is there but empty. That is right for a failure and damage for a reply.
    QTest::newRow("reply without a round trip")
        << QByteArray("2026-12-13T00:00:00.000Z,0,h,h,0,Success,")
        << "a reply (status 0) without a round-trip time";
    // The open quote takes in the commas after it, yet not the line end, so the next line is read
    // as usual.
    QTest::newRow("quote left open") << QByteArray("2026-12-13T00:00:00.000Z,0,\"h,h,0,Success,5")
                                     << "quoted field is not closed";
    QTest::newRow("text after a closing quote")
        << QByteArray("2026-12-13T00:00:00.000Z,0,\"h\"x,h,0,Success,5")
        << "a quote is out of place";
    QTest::newRow("quote inside a bare field")
        << QByteArray("2026-12-13T00:00:00.000Z,0,h\"x,h,0,Success,5") << "a quote is out of place";
    // Only the first 40 of the 100 digits are shown, followed by dots, so that a line of rubbish
    // cannot flood the messages.
    QTest::newRow("long field is cut in the message")
        << QByteArray("2026-12-13T00:00:00.000Z,") + QByteArray(100, '9') + ",h,h,0,Success,5"
        << QStringLiteral("\"%1...\" is not a whole number").arg(QString(40, QLatin1Char('9')));
}

void TestReportFigures::damagedLines() {
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);

    // The header and the first reply come before it, so the line under test is the third of the
    // record.
    const Record record = Read(Header + R(0, 0) + line + '\n' + R(1, 1));
    // The good lines on either side are both read: damage does not spread to its neighbours.
    QCOMPARE(record.Pings.size(), std::size_t(2));
    QCOMPARE(record.Damaged, std::uint64_t(1));
    QCOMPARE(record.FirstDamaged.front().Line, std::uint64_t(3));
    QVERIFY2(QString::fromStdString(record.FirstDamaged.front().Reason).contains(reason),
             record.FirstDamaged.front().Reason.c_str());
    // The damage is kept with the ping that follows it, which is how an outage can later tell how
    // many damaged lines fell within it.
    QCOMPARE(record.Pings[1].DamagedBefore, 1u);
}

// Here the first line decides: if it is not a header with the needed columns, the file is refused
// as a whole instead of having all its lines counted as damaged.
void TestReportFigures::notARecord_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    QTest::newRow("empty file") << QByteArray() << "the file is empty";
    // The three bytes of the mark are no content, so the reason is the same as for a file of no
    // bytes.
    QTest::newRow("only a byte order mark") << QByteArray("\xEF\xBB\xBF") << "the file is empty";
    QTest::newRow("a Tarvelo log")
        << QByteArray("**************  Test Start time: 13/12/2026 21:53:22\r\n")
        << "lacks time, sequence";
    // The blank line is itself taken as the header and lacks every column; the real header below
    // it is not looked for.
    QTest::newRow("blank first line")
        << "\n" + Header + R(0, 0) << "lacks time, sequence, destination";
    QTest::newRow("header without rtt_us")
        << QByteArray("time,sequence,destination,address,status,status_text\n") << "lacks rtt_us";
    // Names of columns are compared with regard to case.
    QTest::newRow("header in capitals")
        << QByteArray("TIME,SEQUENCE,DESTINATION,ADDRESS,STATUS,STATUS_TEXT,RTT_US\n")
        << "lacks time, sequence";
    // Without commas the whole line is a single field that matches no column.
    QTest::newRow("semicolons") << QByteArray(Header).replace(',', ';') << "lacks time";
    // All the columns are there, but it would be open which of the two holds the time, so it is
    // refused.
    QTest::newRow("a column twice")
        << QByteArray("time,sequence,destination,address,status,status_text,rtt_us,time\n")
        << "names the column time twice";
    QTest::newRow("data without header") << R(0, 0) + R(1, 1) << "the first line is not its header";
    // The length is given because the text has zero bytes in it; without it the array would end at
    // the first of them.
    QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "lacks";
    // The quote opened before "time" never closes, so the line cannot be split into names at all.
    QTest::newRow("broken quote in the header")
        << QByteArray("\"time,sequence,destination,address,status,status_text,rtt_us\n")
        << "a quote is out of place";
}

void TestReportFigures::notARecord() {
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);

    // Calls ParseRecord() directly, since Read() drops the very fields looked at here and warns.
    const ReadResult result = ParseRecord(std::string_view(text.constData(), text.size()));
    QVERIFY(!result.IsRecord);
    QCOMPARE(result.BadLine, std::uint64_t(1));
    QVERIFY2(QString::fromStdString(result.Problem).contains(problem), result.Problem.c_str());
}

void TestReportFigures::fieldsAndTargets() {
    // RFC 4180 quoting in the destination; an unresolved name has no address;
    // the status texts of failures are kept per code.
    const QByteArray text =
        Header + "2026-12-13T00:00:00.000Z,0,\"a,b \"\"c\"\"\",127.0.0.2,0,Success,5\n" +
        "2026-12-13T00:00:01.000Z,1,\"a,b \"\"c\"\"\",127.0.0.2,11010,\"Request timed out\",\n" +
        "2026-12-13T00:00:02.000Z,0,nowhere.invalid,,11018,Bad Destination,\n" +
        "2026-12-13T00:00:03.000Z,1,nowhere.invalid,,11018,Bad Destination,\n" +
        "2026-12-13T00:00:04.000Z,2,\"a,b \"\"c\"\"\",127.0.0.2,11010,Request timed out,\n";
    const Record r = Read(text);
    QCOMPARE(r.Damaged, std::uint64_t(0));
    // Targets are kept in the order of their first ping, so the indices below are fixed.
    QCOMPARE(r.Targets.size(), std::size_t(2));
    QCOMPARE(QString::fromStdString(r.Targets[0].Destination), QStringLiteral("a,b \"c\""));
    QCOMPARE(QString::fromStdString(r.Targets[0].Address), QStringLiteral("127.0.0.2"));
    // Its pings are the first, second and fifth line: the target is found again after another one
    // came between.
    QCOMPARE(r.Targets[0].Pings, std::uint64_t(3));
    QCOMPARE(QString::fromStdString(r.Targets[1].Destination), QStringLiteral("nowhere.invalid"));
    QVERIFY(r.Targets[1].Address.empty());
    QCOMPARE(r.Targets[1].Pings, std::uint64_t(2));
    // Maps the number of a ping to the index of its target; pings and targets are kept apart.
    QCOMPARE((QList<std::uint32_t>{r.TargetOf(0), r.TargetOf(1), r.TargetOf(2), r.TargetOf(3),
                                   r.TargetOf(4)}),
             (QList<std::uint32_t>{0, 0, 1, 1, 0}));
    // One entry for each failure code. The reply's status 0 has none.
    QCOMPARE(r.FailureStatuses.size(), std::size_t(2));
    // One of the two lines has the status text in quotes and the other has not; quotes are no part
    // of a value.
    QCOMPARE(r.FailureStatuses.at(11010).Pings, std::uint64_t(2));
    QCOMPARE(QString::fromStdString(r.FailureStatuses.at(11010).Text),
             QStringLiteral("Request timed out"));
    QCOMPARE(r.FailureStatuses.at(11018).Pings, std::uint64_t(2));
    QCOMPARE(r.Pings[2].Time - r.Pings[0].Time, std::int64_t(2000));
    QVERIFY(r.Pings[2].NewTest); // the sequence starts again at 0
}

void TestReportFigures::manyDamagedLinesAreCountedAndTheFirstListed() {
    QByteArray text = Header;
    // Good and damaged lines take turns after the header, so the first damaged line is the third
    // and each next one comes two lines later.
    for (int i = 0; i < 50; ++i)
        text += R(i, i) + "damaged\n";
    const Record r = Read(text);
    QCOMPARE(r.Pings.size(), std::size_t(50));
    QCOMPARE(r.Damaged, std::uint64_t(50));
    // The count goes on past the limit while the list stops there, so the memory for a wholly
    // damaged file stays bounded.
    QCOMPARE(r.FirstDamaged.size(), Record::MaxListedDamaged);
    QCOMPARE(r.FirstDamaged.front().Line, std::uint64_t(3));
    QCOMPARE(r.FirstDamaged.back().Line, std::uint64_t(1 + 2 * Record::MaxListedDamaged));
    // No ping follows the last damaged line to carry it in its DamagedBefore, so it is kept with
    // the record.
    QCOMPARE(r.DamagedAtEnd, 1u);
    // The header, 50 pings and 50 damaged lines.
    QCOMPARE(r.Lines, std::uint64_t(101));
}

// In a record of a monitor that tells where outages were, only the
// destination's own pings are its pings: the probes' pings (with their own
// sequence numbers, answering or not in between), late replies and the
// events are kept apart, each where it came among the destination's pings.
void TestReportFigures::diagnosedLinesAreKeptApart() {
    test::DiagnosedLines d;
    // Six ticks with two probes each and one more probe of the gateway make 13 probes. The
    // destination fails at 5, 10 and 15 and answers at 0, 20 and 35. Each sort of line a
    // diagnosing monitor writes occurs at least once.
    d.Path(0, "up")
        .HopFound(0, 2)
        .Tick(0, true, true, true)
        .Tick(5, false, true, false)
        .Tick(10, false, true, false)
        .Tick(15, false, true, false)
        .Verdict(17, "provider", "declared")
        .Late(15, 3, 17.5, 2500000)
        .Tick(20, true, true, true)
        .Verdict(20.012, "provider", "ended", 3012)
        .Sleep(30, 8)
        .Raw(d.Time(31) + ",,,,,,," + d.Time(31) + ",1,future,,,,x\n")
        .Tick(35, true, false, true)
        .Raw(QByteArray(test::DiagnosedLines().Gateway(36, true).Text)
                 .replace(",Success,400,", ",Success,,"));
    const Record r = Read(d.Record());
    QCOMPARE(r.Damaged, std::uint64_t(0));
    // The line of kind "future" is well formed but of a kind not known, which is counted apart
    // from damage.
    QCOMPARE(r.PassedOver, std::uint64_t(1));
    QVERIFY(r.Diagnosed());

    // The destination's pings and figures as if the rest were not there.
    const Figures f = ComputeFigures(r);
    // The six ticks alone: neither the 13 probes nor the late reply add to the attempts.
    QCOMPARE(f.Attempts, std::uint64_t(6));
    QCOMPARE(f.Responses, std::uint64_t(3));
    QCOMPARE(f.Tests.size(), std::size_t(1)); // the probes' counters start no test
    QCOMPARE(r.Targets.size(), std::size_t(1));
    QCOMPARE(r.Targets[0].Pings, std::uint64_t(6));
    QCOMPARE(r.FailureStatuses.size(), std::size_t(1)); // no 11013 of the hop's answers
    QCOMPARE(r.FailureStatuses.at(11010).Pings, std::uint64_t(3));
    QCOMPARE(f.Outages.size(), std::size_t(1));
    // The failure of the tick at 15 is counted 2 seconds later, and the reply of the next at
    // 20.012, which leaves 3012 ms.
    QCOMPARE(f.Outages[0].Start - test::DiagnosedLines::StartMs, std::int64_t(17000));
    QCOMPARE(f.Outages[0].Duration(), std::int64_t(3012));

    // The probes, with whether they were answered.
    QCOMPARE(r.Probes.size(), std::size_t(13));
    QString probes;
    for (const ProbePing& p : r.Probes) {
        probes += p.Part == Role::Gateway ? 'g' : p.Part == Role::ProviderHop ? 'h' : '?';
        probes += p.Answered() ? '+' : '-';
        // A probe names the destination it was sent for, and its address is that of the hop. Both
        // are indices into the record's table of names, where a text is kept once.
        QCOMPARE(QString::fromStdString(r.Names[p.Destination]), QStringLiteral("203.0.113.10"));
        QCOMPARE(QString::fromStdString(r.Names[p.Address]), p.Part == Role::Gateway
                                                                 ? QStringLiteral("192.0.2.1")
                                                                 : QStringLiteral("198.51.100.1"));
    }
    QCOMPARE(probes, QStringLiteral("g+h+g+h-g+h-g+h-g+h+g-h+g+"));
    QCOMPARE(r.Probes[0].After, std::uint64_t(1)); // after the reply of its tick
    QCOMPARE(r.Probes[2].After, std::uint64_t(1)); // before the failure of its tick
    QVERIFY(r.Probes[0].HasRtt && r.Probes[1].HasRtt && !r.Probes[3].HasRtt);
    // The extra probe had its round-trip time taken out. It was answered all the same: the answer
    // and its time are two separate facts.
    QVERIFY(r.Probes.back().Answered() && !r.Probes.back().HasRtt);
    QCOMPARE(r.Probes[1].RttUs, 2500u);

    // The events in file order, each after the destination's pings before it.
    QStringList events;
    for (const Event& e : r.Events) {
        // Indexed by the value of the enumeration, so a kind put in between would shift the names.
        static const char* const kinds[] = {"late", "sleep", "path", "hop", "verdict"};
        events << QStringLiteral("%1@%2").arg(kinds[int(e.Kind)]).arg(e.After);
    }
    // The number is how many of the destination's pings came before. The verdict follows the
    // fourth ping, at 15, and the late reply comes before the one of the tick at 20.
    QCOMPARE(events,
             (QStringList{"path@0", "hop@0", "verdict@4", "late@4", "verdict@5", "sleep@5"}));
    const Event& path = r.Events[0];
    QCOMPARE(path.Local, LocalPath::Up);
    QVERIFY(path.HasGateway);
    QCOMPARE(QString::fromStdString(path.Address), QStringLiteral("192.0.2.1"));
    const Event& hop = r.Events[1];
    QCOMPARE(hop.Ttl, 2);
    QCOMPARE(QString::fromStdString(hop.Address), QStringLiteral("198.51.100.1"));
    QCOMPARE(r.Events[2].Where, Verdict::Provider);
    QCOMPARE(r.Events[2].Stage, VerdictStage::Declared);
    const Event& late = r.Events[3];
    QCOMPARE(late.RttUs, 2500000u);
    // Time is the tick of the ping that was answered and When the moment its answer came, 2.5
    // seconds later, which agrees with the round trip.
    QCOMPARE(late.Time - test::DiagnosedLines::StartMs, std::int64_t(15000));
    QCOMPARE(late.When - test::DiagnosedLines::StartMs, std::int64_t(17500));
    QCOMPARE(r.Events[4].Stage, VerdictStage::Ended);
    QCOMPARE(r.Events[4].DurationMs, std::int64_t(3012));
    const Event& sleep = r.Events[5];
    QCOMPARE(sleep.DurationMs, std::int64_t(8000));
    // For a sleep Time is its start and When its end, so the two are as far apart as its length.
    QCOMPARE(sleep.When - sleep.Time, std::int64_t(8000));
    // A sleep concerns the whole machine, so it names no destination.
    QVERIFY(r.Names[sleep.Destination].empty());
}

void TestReportFigures::diagnosedLinesDamaged_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reason"); // empty: passed over, not damaged

    using Lines = test::DiagnosedLines;
    // Written by a writer of its own, so its sequence is 0. The rows below change a copy and leave
    // this text as it is.
    const QByteArray gateway = Lines().Gateway(1, true).Text;
    QTest::newRow("a role of no kind")
        << QByteArray(gateway).replace(",gateway,", ",router,") << "role \"router\" is not";
    // The time is put in front of the searched text, so that only the sequence right after it is
    // replaced and no other 0.
    QTest::newRow("a probe's sequence that is no number")
        << QByteArray(gateway).replace(Lines::Time(1) + ",0,", Lines::Time(1) + ",x,")
        << "sequence \"x\" is not a whole number";
    // A late reply exists for its round-trip time, so here the empty field is damage, unlike for
    // an answered probe.
    QTest::newRow("a late reply without a round trip")
        << Lines().Late(1, 0, 3, 2000000).Text.replace(",2000000,", ",,")
        << "a late reply without a round-trip time";
    QTest::newRow("a verdict of no name") << Lines().Verdict(1, "elsewhere", "declared").Text
                                          << "verdict \"elsewhere\" is not unknown";
    QTest::newRow("a verdict of no stage") << Lines().Verdict(1, "router", "maybe").Text
                                           << "\"maybe\" is not declared, changed or ended";
    QTest::newRow("a path of no state") << Lines().Path(1, "sideways").Text << "names no state=up";
    // Only the state is removed; the rest of the detail is still there, and it is not enough.
    QTest::newRow("a path without its state")
        << Lines().Path(1, "up").Text.replace("state=up ", "") << "names no state=up";
    QTest::newRow("a hop without its ttl")
        << Lines().HopFound(1, 2).Text.replace("ttl=2", "two") << "is not ttl=";
    QTest::newRow("a sleep without its duration")
        << Lines().Sleep(1, 1).Text.replace(",1000,", ",,") << "a sleep without its duration_ms";
    // Durations are whole milliseconds; the fraction is refused instead of being cut off.
    QTest::newRow("a duration with a fraction")
        << Lines().Sleep(1, 1).Text.replace(",1000,", ",1.5,") << "duration_ms \"1.5\"";
    QTest::newRow("a sleep without elapsed_ms")
        << Lines().Sleep(1, 1).Text.replace("," + Lines::Elapsed(1) + ",", ",,")
        << "elapsed_ms \"\" is not a whole number";
    // Cut off before the kind and given a line end, so it is complete as a line but has 9 of the
    // 14 fields. Without this check its empty kind could pass for a ping of the destination.
    QTest::newRow("a line cut before its kind") << gateway.left(gateway.indexOf(",ping,")) + '\n'
                                                << "9 fields where the header's columns "
                                                   "need 14";
    // The one row with no reason: a record written by a newer monitor stays readable, and its
    // unknown lines are not held against it.
    QTest::newRow("a kind of a later version is passed over")
        << Lines().Sleep(1, 1).Text.replace(",sleep,", ",dream,") << "";
}

void TestReportFigures::diagnosedLinesDamaged() {
    QFETCH(QByteArray, line);
    QFETCH(QString, reason);

    test::DiagnosedLines d;
    // The line stands third, between two good pings, which must both be read whatever it holds.
    const Record r = Read(d.Ping(0, 0.01, 900).Raw(line).Ping(5, 5.01, 900).Record());
    QCOMPARE(r.Pings.size(), std::size_t(2));
    // A line refused halfway must leave nothing behind, neither a probe nor an event with some of
    // its fields set.
    QVERIFY(r.Probes.empty());
    QVERIFY(r.Events.empty());
    // Passed over and damaged are counted apart, so both numbers are checked for such a line.
    if (reason.isEmpty()) {
        QCOMPARE(r.Damaged, std::uint64_t(0));
        QCOMPARE(r.PassedOver, std::uint64_t(1));
        return;
    }
    QCOMPARE(r.Damaged, std::uint64_t(1));
    QCOMPARE(r.FirstDamaged.front().Line, std::uint64_t(3));
    QVERIFY2(QString::fromStdString(r.FirstDamaged.front().Reason).contains(reason),
             r.FirstDamaged.front().Reason.c_str());
}

// The destination's pings in the new columns, with kind and role written or
// left empty, read as the same pings in the old ones.
void TestReportFigures::newColumnsReadAsTheOld() {
    // Has what the new columns could disturb: an outage with a damaged line inside it and, with
    // the last ping, a sequence that starts again at 0.
    QByteArray old = MHeader + M(0, 0, 0.01, 1000010, 10000) + M(5, 1, 8, 1008000) +
                     M(10, 2, 13, 1013000) + M(15, 3, 18, 1018000) + "garbage\n" +
                     M(25, 4, 25.005, 1025005, 5000) + M(30, 0, 30.01, 1030010, 700);
    QByteArray named = old, empty = old;
    // elapsed_ms is followed by a line end in the header alone, so the data lines are left as they
    // are.
    named.replace("elapsed_ms\n", "elapsed_ms,kind,role,verdict,duration_ms,detail\n");
    empty.replace("elapsed_ms\n", "elapsed_ms,kind,role,verdict,duration_ms,detail\n");
    // Starts after the header. The new fields go in before the line end, so looking for the next
    // one from the same start still finds the end of this line, now longer.
    for (int at = named.indexOf('\n') + 1; at < named.size(); at = named.indexOf('\n', at) + 1) {
        const int end = named.indexOf('\n', at);
        // The garbage stays as it is in both copies, so that it is damaged for the same reason in
        // all three.
        if (named.mid(at, end - at) == "garbage")
            continue;
        // Five fields for the five new columns: the kind, the role and three empty ones.
        named.insert(end, ",ping,destination,,,");
    }
    for (int at = empty.indexOf('\n') + 1; at < empty.size(); at = empty.indexOf('\n', at) + 1) {
        const int end = empty.indexOf('\n', at);
        // The same five fields, all empty: a line without a kind counts as a ping of the
        // destination.
        if (empty.mid(at, end - at) != "garbage")
            empty.insert(end, ",,,,,");
    }
    // Includes whether the record counts as diagnosed: the new columns by themselves, without a
    // probe or an event, must not change that.
    auto describe = [](const Record& r) {
        const Figures f = ComputeFigures(r);
        QStringList parts{Outages(f), QString::number(f.Tests.size()), QString::number(f.Monitored),
                          DamagedLines(r), QString::number(r.Diagnosed())};
        for (const Ping& p : r.Pings)
            parts << QStringLiteral("%1/%2/%3/%4/%5")
                         .arg(p.When())
                         .arg(p.ElapsedMs)
                         .arg(p.Status)
                         .arg(p.RttUs)
                         .arg(p.NewTest);
        return parts;
    };
    const QStringList expected = describe(Read(old));
    // Checked against a written answer first; otherwise three equally wrong readings would agree.
    QCOMPARE(expected[0], QStringLiteral("18-25.005 x3 reply d1"));
    QCOMPARE(describe(Read(named)), expected);
    QCOMPARE(describe(Read(empty)), expected);
}

namespace {

// Outages as "WHERE FAILURES DURATION" (WHERE "-" when none), oldest first.
QString Judged(const std::vector<Outage>& outages) {
    // Tells a missing verdict, shown as "-", from the verdict unknown, which is a finding of its
    // own.
    QStringList parts;
    for (const Outage& o : outages)
        parts << QStringLiteral("%1 x%2 %3ms")
                     .arg(o.Where ? QString::fromLatin1(VerdictName(*o.Where).data(),
                                                        qsizetype(VerdictName(*o.Where).size()))
                                  : QStringLiteral("-"))
                     .arg(o.Failures)
                     .arg(o.Duration());
    return parts.join(QStringLiteral("; "));
}

// Verdicts as "AFTER:WHERE:STAGE:DURATION", those of `destination` alone
// where one is named.
QStringList Lines(const std::vector<VerdictLine>& lines, const char* destination = nullptr) {
    // In the order of the enumeration of stages, as its value is the index.
    static const char* const stages[] = {"declared", "changed", "ended"};
    QStringList out;
    // The number of pings before a verdict is part of the text, so two lists agree only if each
    // verdict falls on the same ping, not just if they name the same place.
    for (const VerdictLine& v : lines) {
        if (destination == nullptr || v.Destination == destination)
            out << QStringLiteral("%1:%2:%3:%4")
                       .arg(v.After)
                       .arg(QString::fromLatin1(VerdictName(v.Where).data(),
                                                qsizetype(VerdictName(v.Where).size())))
                       .arg(QLatin1String(stages[int(v.Stage)]))
                       .arg(v.DurationMs);
    }
    return out;
}

} // namespace

// The rows give the record, its outages with their verdicts, those of a machine that slept, the
// time monitored and asleep, and the replies. Whether the replayed verdicts match the written ones
// is checked for all of them.
void TestReportFigures::verdictsAndSleeps_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("outages");
    QTest::addColumn<QString>("asleep");
    QTest::addColumn<qint64>("monitoredMs");
    QTest::addColumn<qint64>("sleepMs");
    QTest::addColumn<int>("responses");

    // Ticks every 5 s; a failure is counted 2 s after its tick, a reply
    // 12 ms. The verdict lines are those the monitor writes.
    {
        test::DiagnosedLines d;
        d.Path(0, "up").HopFound(0, 2);
        // The arguments of Tick() after the time tell whether the destination, the gateway and the
        // provider's hop answered.
        d.Tick(0, true, true, true).Tick(5, false, true, false).Tick(10, false, true, false);
        // Declared when the third failure is counted, 2 seconds after its tick at 15.
        d.Tick(15, false, true, false).Verdict(17, "provider", "declared");
        // The reply ends it at 20.012, so 20.012 - 17 = 3.012 seconds, the duration written.
        d.Tick(20, true, true, true).Verdict(20.012, "provider", "ended", 3012);
        QTest::newRow("the gateway answers, the provider's first hop does not")
            << d.Record() << "provider x3 3012ms"
            << "" << 20000LL << 0LL << 2;
    }
    {
        // The gateway stops answering while the outage lasts, so the verdict moves from unknown to
        // router. The outage is given the last verdict and not the first.
        test::DiagnosedLines d;
        d.Path(0, "up").HopFound(0, 2);
        d.Tick(0, true, true, true).Tick(5, false, true, true).Tick(10, false, true, true);
        d.Tick(15, false, false, true).Verdict(17, "unknown", "declared");
        d.Tick(20, false, false, false);
        // The judge changes its verdict with the destination's next failure.
        d.Gateway(25.001, false).Hop(25.003, false).Ping(25, 27);
        // Only a changed verdict gets a line: the failure at 20 leaves it as it was and writes
        // none.
        d.Verdict(27, "router", "changed");
        // Its length is counted from the declaration at 17 and not from the change at 27: 30.012 -
        // 17 = 13.012 seconds.
        d.Ping(30, 30.012, 900).Verdict(30.012, "router", "ended", 13012);
        d.Gateway(30.013, true).Hop(30.014, true);
        QTest::newRow("refined while it lasts: the last verdict")
            << d.Record() << "router x5 13012ms"
            << "" << 30000LL << 0LL << 2;
    }
    {
        // No reply and no "ended" line: the outage runs up to the last failure, counted at 22, and
        // so lasts 5000 ms. The monitored time ends there as well, at 22 - 0.012 seconds.
        test::DiagnosedLines d;
        d.Path(0, "up").HopFound(0, 2);
        d.Tick(0, true, true, true).Tick(5, false, true, true).Tick(10, false, true, true);
        d.Tick(15, false, true, true).Verdict(17, "beyond", "declared");
        d.Tick(20, false, true, true);
        QTest::newRow("still running when the record ends") << d.Record() << "beyond x4 5000ms"
                                                            << "" << 21988LL << 0LL << 1;
    }
    {
        // The first ping already fails and is counted at 2, so the time monitored is 15.012 - 2 =
        // 13.012 seconds.
        test::DiagnosedLines d;
        d.Path(0, "no-carrier").Tick(0, false, false, false).Tick(5, false, false, false);
        d.Tick(10, false, false, false).Verdict(12, "local", "declared");
        d.Ping(15, 15.012, 900).Verdict(15.012, "local", "ended", 3012).Path(15.012, "up");
        QTest::newRow("this machine's link down") << d.Record() << "local x3 3012ms"
                                                  << "" << 13012LL << 0LL << 1;
    }
    {
        // Suspended for 600 s between ticks; the network comes back 15 s
        // after it woke.
        test::DiagnosedLines d;
        d.Path(0, "up").HopFound(0, 2);
        // Sleep() takes the moment of waking and the length, so this one lasted from 10 to 610.
        d.Tick(0, true, true, true).Tick(5, true, true, true).Sleep(610, 600);
        d.Tick(610, false, false, false).Tick(615, false, false, false);
        d.Tick(620, false, false, false).Verdict(622, "asleep", "declared");
        // The outage right after waking is kept apart from the downtime. Of the 645 seconds
        // between the first and the last outcome the 600 asleep are taken off, which leaves 45000
        // ms.
        d.Tick(625, true, true, true).Verdict(625.012, "asleep", "ended", 3012);
        // A later outage of the same test is judged on its own evidence: the sleep has no hold
        // over it once a reply has come.
        d.Tick(630, false, true, false).Tick(635, false, true, false).Tick(640, false, true, false);
        d.Verdict(642, "provider", "declared").Tick(645, true, true, true);
        d.Verdict(645.012, "provider", "ended", 3012);
        QTest::newRow("asleep: apart, neither downtime nor time monitored")
            << d.Record() << "provider x3 3012ms"
            << "asleep x3 3012ms" << 45000LL << 600000LL << 4;
    }
    {
        // 15 seconds between the two replies less 10 asleep; a sleep counts with or without
        // failures around it.
        test::DiagnosedLines d;
        d.Tick(0, true, true, true).Sleep(15, 10).Tick(15, true, true, true);
        QTest::newRow("a sleep without an outage") << d.Record() << ""
                                                   << "" << 5000LL << 10000LL << 2;
    }
    {
        // One sleep ends before the first reply is counted and the other starts after the last.
        // Taking them off would make the monitored time negative.
        test::DiagnosedLines d;
        d.Sleep(0, 10).Tick(0, true, true, true).Tick(5, true, true, true).Sleep(20, 10);
        QTest::newRow("sleeps outside the tests take nothing off") << d.Record() << ""
                                                                   << "" << 5000LL << 0LL << 2;
    }
    {
        // Another destination's lines in the same record do not count for
        // this one.
        test::DiagnosedLines d;
        test::DiagnosedLines other;
        other.Destination = "198.51.100.77";
        d.Path(0, "up").HopFound(0, 2);
        // The other destination's writer says that the link is down. Were it taken for this one,
        // the verdict would be local.
        d.Raw(other.Path(0, "no-carrier").Text);
        d.Tick(0, true, true, true).Tick(5, false, true, false).Tick(10, false, true, false);
        // Three unanswered probes of the gateway in the middle of the outage, all for the other
        // destination; the gateway answers this one throughout.
        d.Raw(other.Gateway(11, false).Gateway(12, false).Gateway(13, false).Text);
        d.Tick(15, false, true, false).Verdict(17, "provider", "declared");
        d.Tick(20, true, true, true).Verdict(20.012, "provider", "ended", 3012);
        QTest::newRow("its own destination's evidence") << d.Record() << "provider x3 3012ms"
                                                        << "" << 20000LL << 0LL << 2;
    }
    {
        // The same pings and probes as in the first row, without the path line. With no gateway
        // known the probes cannot be given their meaning, so the verdict is unknown instead of
        // provider.
        test::DiagnosedLines d;
        d.Tick(0, true, true, true).Tick(5, false, true, false).Tick(10, false, true, false);
        d.Tick(15, false, true, false).Verdict(17, "unknown", "declared");
        d.Tick(20, true, true, true).Verdict(20.012, "unknown", "ended", 3012);
        QTest::newRow("probes without the path: no gateway known")
            << d.Record() << "unknown x3 3012ms"
            << "" << 20000LL << 0LL << 2;
    }
    {
        // A new run of the monitor knows nothing of the last one's evidence.
        test::DiagnosedLines d;
        d.Path(0, "up").HopFound(0, 2);
        d.Tick(0, true, true, false).Tick(5, true, true, false).Tick(10, true, true, false);
        // The next ping starts at 0 again, which is what marks a new run of the monitor in the
        // record.
        d.Sequence = 0;
        d.Tick(100, false, true, false).Tick(105, false, true, false);
        // Its third failure is the last line, so the outage has a length of 0. The two tests are
        // monitored for 10 seconds each.
        d.Tick(110, false, true, false).Verdict(112, "unknown", "declared");
        QTest::newRow("a new test starts afresh") << d.Record() << "unknown x3 0ms"
                                                  << "" << 20000LL << 0LL << 3;
    }
    {
        // The answer to the ping at 5 comes after it was counted as failed. It stays a failure:
        // two replies and one late one.
        test::DiagnosedLines d;
        d.Tick(0, true, true, true).Tick(5, false, true, true).Late(5, 1, 7.5, 2500000);
        d.Tick(10, true, true, true);
        QTest::newRow("a late reply is no response") << d.Record() << ""
                                                     << "" << 10000LL << 0LL << 2;
    }
}

// Each outage has the last verdict the rule gives it, fed the record's lines
// in file order, and the monitor's verdict lines say the same; outages of a
// machine that slept are kept apart, and its sleeps within a test are not
// time monitored.
void TestReportFigures::verdictsAndSleeps() {
    QFETCH(QByteArray, text);
    QFETCH(QString, outages);
    QFETCH(QString, asleep);
    QFETCH(qint64, monitoredMs);
    QFETCH(qint64, sleepMs);
    QFETCH(int, responses);

    const Record r = Read(text);
    QCOMPARE(r.Damaged, std::uint64_t(0));
    const Figures f = ComputeFigures(r);
    QCOMPARE(Judged(f.Outages), outages);
    QCOMPARE(Judged(f.AsleepOutages), asleep);
    // Added up here from the outages themselves, so that the totals of the figures are checked
    // against the list and the two kinds cannot be mixed.
    qint64 down = 0, asleepDown = 0;
    for (const Outage& o : f.Outages)
        down += o.Duration();
    for (const Outage& o : f.AsleepOutages)
        asleepDown += o.Duration();
    QCOMPARE(f.OutageTime, down);
    QCOMPARE(f.AsleepOutageTime, asleepDown);
    QCOMPARE(f.Monitored, monitoredMs);
    QCOMPARE(f.SleepTime, sleepMs);
    QCOMPARE(f.Responses, std::uint64_t(responses));
    // Counted in the text, where the kind stands between commas in each line of a late reply.
    QCOMPARE(f.LateReplies, std::uint64_t(text.count(",late,")));
    // The replay works out the verdicts anew from pings, probes and events, while the other list
    // is what the monitor wrote. The name is that of the writer's usual destination; lines of
    // others in the text are left out.
    QCOMPARE(Lines(ReplayVerdicts(r)), Lines(RecordedVerdicts(r), "203.0.113.10"));
}

// What the probes said while an outage lasted: from the tick of its first
// failure up to the reply that ended it, of its own destination only.
void TestReportFigures::evidenceDuringAnOutage() {
    test::DiagnosedLines d;
    test::DiagnosedLines other;
    // A second writer with another destination and another gateway, so that a mix-up would show in
    // both the count and the address.
    other.Destination = "198.51.100.77";
    other.GatewayAddress = "192.0.2.254";
    d.Tick(0, true, true, false).Tick(5, false, true, false).Tick(10, false, false, false);
    // Placed within the outage by its time and its place in the file, so only its destination
    // keeps it out.
    d.Raw(other.Gateway(11, false).Text).Tick(15, false, true, true).Tick(20, false, true, false);
    // The probes of the ticks at 25 and 30 come after the reply that ended the outage, and one of
    // them is unanswered; counted, they would change the numbers below.
    d.Tick(25, true, true, true).Tick(30, true, false, false);
    const Record r = Read(d.Record());
    const Figures f = ComputeFigures(r);
    QCOMPARE(f.Outages.size(), std::size_t(1));
    const HopEvidence gateway = EvidenceDuring(r, f.Outages[0], Role::Gateway);
    // The ticks at 5, 10, 15 and 20. The probe at 5 belongs to the outage although only the third
    // failure, at 15, made it one.
    QCOMPARE(gateway.Probes, std::uint64_t(4));
    // The one at 10 got no answer.
    QCOMPARE(gateway.Answered, std::uint64_t(3));
    QCOMPARE(QString::fromStdString(gateway.Address), QStringLiteral("192.0.2.1"));
    const HopEvidence hop = EvidenceDuring(r, f.Outages[0], Role::ProviderHop);
    QCOMPARE(hop.Probes, std::uint64_t(4));
    // Only the one at 15 was answered.
    QCOMPARE(hop.Answered, std::uint64_t(1));
    QCOMPARE(QString::fromStdString(hop.Address), QStringLiteral("198.51.100.1"));

    // Running when the record ends: up to the end.
    const Record cut = Read(d.Record().left(d.Record().indexOf("2026-12-13T08:00:25")));
    // The text is cut before the tick at 25, at the start of a line, so nothing is damaged.
    // Without the reply the outage has no end, and the same four probes count.
    const Figures g = ComputeFigures(cut);
    QCOMPARE(g.Outages.size(), std::size_t(1));
    QCOMPARE(EvidenceDuring(cut, g.Outages[0], Role::Gateway).Probes, std::uint64_t(4));
}

// A day's record with an outage of each verdict: fed to the rule again, its
// lines give the verdicts the monitor wrote.
void TestReportFigures::verdictsOfADayAgree() {
    const test::RecordScript script = test::DiagnosedSampleScript();
    const std::string text = test::WriteRecord(script);
    const Record r = ParseRecord(text).Data;
    QCOMPARE(r.Damaged, std::uint64_t(0));
    const QStringList recorded = Lines(RecordedVerdicts(r));
    // A verdict that changed on the way would add a line, so the number also says that none did.
    QCOMPARE(recorded.size(), 10); // five outages, declared and ended
    QCOMPARE(Lines(ReplayVerdicts(r)), recorded);
    const Figures f = ComputeFigures(r);
    QCOMPARE(Judged(f.Outages).count(QStringLiteral("provider")), 1);
    // The fifth outage is the one of a machine that slept, which is kept out of the ordinary ones.
    QCOMPARE(f.AsleepOutages.size(), std::size_t(1));
}

void TestReportFigures::oneDestinationOfMany_data() {
    // The record, the destination read (null: all), whether destinations
    // were watched together, the destination's pings, replies and tests (-1:
    // not checked), its outages (null: not checked), probes and other lines (sleeps included),
    // and the destinations the record names.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("only");
    QTest::addColumn<bool>("together");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("responses");
    QTest::addColumn<int>("tests");
    QTest::addColumn<QString>("outages");
    QTest::addColumn<int>("probes");
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("destinations");

    const QByteArray together = WatchedTogether();
    // All names in the order of the record's list, for each row: what is read does not change what
    // the record is said to hold.
    const QString all = QStringLiteral("192.0.2.10 198.51.100.20 203.0.113.30");
    // The four events are the path, the sleep and two verdicts. Tests and outages are left
    // unchecked, since over interleaved destinations they have no clear meaning.
    QTest::newRow("watched together, all read")
        << together << QString() << true << 36 << 28 << -1 << QString() << 1 << 4 << all;
    // Its one failure is that of tick 9. Read alone, it is no longer a record of destinations
    // watched together, though the list still names all three.
    QTest::newRow("the first: no outage, its path and the sleep")
        << together << "192.0.2.10" << false << 12 << 11 << 1 << "" << 0 << 2 << all;
    // Five failures, at ticks 4 to 7 and 9. The four in a row last the 1512 ms its verdict line
    // says. Its events are the two verdicts and the sleep.
    QTest::newRow("the second: its outage, its probe and verdicts")
        << together << "198.51.100.20" << false << 12 << 7 << 1 << "x4 1512ms" << 1 << 3 << all;
    // The failures at ticks 2 and 9 lie apart. The sleep is its only event, as the path was
    // written for the first destination.
    QTest::newRow("the third: two lone failures, no outage")
        << together << "203.0.113.30" << false << 12 << 10 << 1 << "" << 0 << 1 << all;
    // Not an error at this level: the record is read and has no pings. The sleep is kept, as it
    // belongs to no destination.
    QTest::newRow("a destination it does not hold: the sleep only")
        << together << "192.0.2.99" << false << 0 << 0 << 0 << "" << 0 << 1 << all;

    // A destination pinged more often than another (a shorter delay) still
    // goes on across the other's pings.
    SharedRecord delays({"192.0.2.10", "198.51.100.20"});
    delays.Of(0, [](test::DiagnosedLines& d) { d.Ping(0, 0.01, 900); });
    for (int tick = 0; tick < 5; ++tick)
        delays.Of(1, [&](test::DiagnosedLines& d) { d.Ping(tick, tick + 0.01, 900); });
    // The first destination goes on with sequence 1 after five pings of the other. Going on, not
    // starting again at 0, is what shows that both were watched at the same time.
    delays.Of(0, [](test::DiagnosedLines& d) { d.Ping(5, 5.01, 900); });
    QTest::newRow("watched together at different delays")
        << delays.Record() << QString() << true << 7 << 7 << -1 << QString() << 0 << 0
        << "192.0.2.10 198.51.100.20";

    // The window: one test after another, each of one destination, each
    // counting from 0 again.
    SharedRecord successive({"192.0.2.10", "198.51.100.20", "192.0.2.10"});
    for (std::size_t i = 0; i < 3; ++i)
        successive.Of(i, [&](test::DiagnosedLines& d) {
            // All four fail, each counted half a second after its tick. The third is counted at
            // 2.5 and the fourth at 3.5 seconds into the test, so the outage lasts 1000 ms.
            for (int n = 0; n < 4; ++n)
                d.Ping(10.0 * static_cast<double>(i) + n, 10.0 * static_cast<double>(i) + n + 0.5);
        });
    // The third test is of the first destination again: three tests and three outages, but two
    // names in the list.
    QTest::newRow("tests one after another, one destination each")
        << successive.Record() << QString() << false << 12 << 0 << 3
        << "x4 1000ms; x4 1000ms; x4 1000ms" << 0 << 0 << "192.0.2.10 198.51.100.20";
    // The two tests of the one destination stay two, though the lines of the other between them
    // are not read.
    QTest::newRow("tests one after another, one of them read")
        << successive.Record() << "192.0.2.10" << false << 8 << 0 << 2 << "x4 1000ms; x4 1000ms"
        << 0 << 0 << "192.0.2.10 198.51.100.20";
}

void TestReportFigures::oneDestinationOfMany() {
    QFETCH(QByteArray, text);
    QFETCH(QString, only);
    QFETCH(bool, together);
    QFETCH(int, attempts);
    QFETCH(int, responses);
    QFETCH(int, tests);
    QFETCH(QString, outages);
    QFETCH(int, probes);
    QFETCH(int, events);
    QFETCH(QString, destinations);

    // A null name asks for all destinations; a name that is set restricts the pings to that one.
    const ReadResult read =
        ParseRecord(std::string_view(text.constData(), text.size()),
                    only.isNull() ? std::nullopt : std::optional(only.toStdString()));
    QVERIFY(read.IsRecord);
    const Record& r = read.Data;
    QCOMPARE(r.Damaged, std::uint64_t(0));
    QCOMPARE(r.DestinationsTogether, together);
    const Figures f = ComputeFigures(r);
    QCOMPARE(f.Attempts, std::uint64_t(attempts));
    QCOMPARE(f.Responses, std::uint64_t(responses));
    // -1 in the row means that the number is not checked.
    if (tests >= 0)
        QCOMPARE(static_cast<int>(f.Tests.size()), tests);
    // Null means not checked, while an empty text is an expectation of its own: no outage.
    if (!outages.isNull())
        QCOMPARE(OutageLengths(f), outages);
    QCOMPARE(static_cast<int>(r.Probes.size()), probes);
    QCOMPARE(static_cast<int>(r.Events.size()), events);
    QStringList names;
    // The list holds all names in the record, the ones not asked for too, which is what a message
    // about a wrong name needs.
    for (const std::string& name : r.Destinations)
        names << QString::fromStdString(name);
    QCOMPARE(names.join(QLatin1Char(' ')), destinations);
    // Targets, in contrast, come only from the pings that were read.
    for (const Target& t : r.Targets)
        QVERIFY(only.isNull() || QString::fromStdString(t.Destination) == only);
    if (!only.isNull() && r.Diagnosed()) {
        // The verdicts replayed from its lines are the ones it recorded.
        const std::vector<VerdictLine> recorded = RecordedVerdicts(r);
        const std::vector<VerdictLine> replayed = ReplayVerdicts(r);
        // Compared first, as a failure returns here and the loop may then index both lists alike.
        QCOMPARE(replayed.size(), recorded.size());
        for (std::size_t i = 0; i < recorded.size(); ++i)
            QCOMPARE(replayed[i].Where, recorded[i].Where);
    }
}

// A main() with a QCoreApplication: the tests need no display, and no isolation either, as they
// neither mount nor start anything.
QTEST_GUILESS_MAIN(TestReportFigures)
#include "tst_report_figures.moc"
