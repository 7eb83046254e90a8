// The exposition text: the figures after scripts of monitor calls, the
// round-trip histogram's buckets, sum and count, the destination label's
// escaping, and Prometheus' own checker (promtool) on the text.

#include "exposition.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <cmath>
#include <limits>

using tarvelo::ConfigReloadStatus;
using tarvelo::Exposition;
using tarvelo::TestMetrics;

namespace {

// The 104 ms past the full second are deliberate: the start time must come out as 1797198802.104,
// which shows that the fraction survives the conversion from milliseconds.
const QDateTime Start = QDateTime::fromMSecsSinceEpoch(1797198802104, Qt::UTC);

// Plays a script of monitor calls, separated by spaces:
//   R<microseconds>  a reply          F<code>     a failure
//   O                outage declared  C<seconds>  reconnected after so long
//   S                the test starts (again)
void Play(TestMetrics& metrics, const QString& script) {
    // Empty parts are skipped, so an empty script makes no call at all, and step.at(0) below has a
    // character to read in each step.
    for (const QString& step : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString arg = step.mid(1);
        switch (step.at(0).toLatin1()) {
        case 'S':
            metrics.TestStarted(Start);
            break;
        case 'R':
            // The status of a reply is 0 and its time is in microseconds, so R120 becomes
            // PingOutcome(true, 0, 120).
            metrics.PingOutcome(true, 0, arg.toLongLong());
            break;
        case 'F':
            // A failure has no round-trip time; -1 fills its place, and the histogram must not
            // count it.
            metrics.PingOutcome(false, arg.toUInt(), -1);
            break;
        case 'O':
            metrics.OutageDeclared();
            break;
        case 'C':
            metrics.Reconnected(arg.toDouble());
            break;
        default:
            // QFAIL records the failure and returns from Play() alone, so the calling test goes on
            // with the steps played so far.
            QFAIL(qPrintable("bad script step " + step));
        }
    }
}

// Keeps the sample lines in the order of the text and drops HELP and TYPE lines. A text of
// metadata alone therefore gives an empty list, which is how the tests recognise a test that has
// not started.
QStringList Samples(const QByteArray& text) {
    QStringList samples;
    for (const QString& line : QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            samples << line;
    return samples;
}

// Runs `promtool check metrics` on the text: empty when it accepts it,
// otherwise what it says.
QString PromtoolProblems(const QByteArray& text) {
    // Looked up in PATH on each call. A missing tool is reported as a problem, so callers ask
    // HavePromtool() first if they want to pass without it.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        return QStringLiteral("(promtool missing)");
    QProcess process;
    // With both channels merged, readAll() below returns what the tool writes to standard error as
    // well, so its complaints end up in the test's message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!process.waitForStarted(60000))
        return QStringLiteral("promtool did not start");
    process.write(text);
    // The tool reads standard input to its end. Without closing the channel it would wait for more
    // text, and waitForFinished() would run into its time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return QStringLiteral("promtool did not finish");
    const QString said = QString::fromUtf8(process.readAll()).trimmed();
    // A crash is caught by the exit status and a rejection by the exit code; either gives a
    // non-empty text even if the tool printed nothing.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("exit code %1: %2").arg(process.exitCode()).arg(said);
    // Output with exit code 0 still counts as a problem, because callers accept the empty string
    // alone.
    return said;
}

bool HavePromtool() {
    return !QStandardPaths::findExecutable(QStringLiteral("promtool")).isEmpty();
}

} // namespace

// Qt Test runs each slot that has a partner ending in _data once per row of that partner's table.
// Each run builds its own TestMetrics, so no figures carry over between rows or tests, and rows
// can be added or reordered freely.
class TestExposition : public QObject {
    Q_OBJECT
private slots:
    void beforeStartOnlyMetadata();
    void figuresAfterScript_data();
    void figuresAfterScript();
    void histogram_data();
    void histogram();
    void destinationEscaped_data();
    void destinationEscaped();
    void promtoolAccepts_data();
    void promtoolAccepts();
    void severalDestinations();
    void configStatus();
};

void TestExposition::beforeStartOnlyMetadata() {
    // The calls that follow would give an attempt, a failure, an outage and down time if they
    // counted; the empty sample list shows that they leave no trace.
    TestMetrics metrics(QStringLiteral("127.0.0.1"));
    // Calls before the start are not part of any test.
    Play(metrics, QStringLiteral("R100 F11010 O C5"));
    const QByteArray text = metrics.Exposition();
    QCOMPARE(Samples(text), QStringList());
    for (const char* name :
         {"tarvelo_up", "tarvelo_ping_attempts_total", "tarvelo_ping_responses_total",
          "tarvelo_ping_failures_total", "tarvelo_outages_total", "tarvelo_down_seconds_total",
          "tarvelo_rtt_seconds", "tarvelo_test_start_time_seconds"}) {
        // The space after the name keeps a name from being found as the mere beginning of a longer
        // one.
        QVERIFY2(text.contains(QByteArray("# TYPE ") + name + ' '), name);
        QVERIFY2(text.contains(QByteArray("# HELP ") + name + ' '), name);
    }
}

// Each row is a script for Play() and what the text must then say. In the samples "{}" stands for
// the destination label alone and "{," for that label followed by others; withLabel() in
// figuresAfterScript() fills them in. Values are compared as text, so "0.300001" also fixes the
// number of digits.
void TestExposition::figuresAfterScript_data() {
    QTest::addColumn<QString>("script");
    // Samples that must be in the text exactly so (without the label part
    // `destination="h"`, which is added), and series that must be absent.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    // Four failure codes have a series at zero from the start, before any failure. Status 0
    // belongs to replies and must not appear among the failures.
    QTest::newRow("start: zeros, up, start time")
        << "S"
        << QStringList{"tarvelo_up{} 1",
                       "tarvelo_ping_attempts_total{} 0",
                       "tarvelo_ping_responses_total{} 0",
                       "tarvelo_ping_failures_total{,status=\"11002\"} 0",
                       "tarvelo_ping_failures_total{,status=\"11003\"} 0",
                       "tarvelo_ping_failures_total{,status=\"11010\"} 0",
                       "tarvelo_ping_failures_total{,status=\"11018\"} 0",
                       "tarvelo_outages_total{} 0",
                       "tarvelo_down_seconds_total{} 0",
                       "tarvelo_rtt_seconds_count{} 0",
                       "tarvelo_rtt_seconds_sum{} 0",
                       "tarvelo_test_start_time_seconds{} 1797198802.104"}
        << QStringList{"tarvelo_ping_failures_total{,status=\"0\"}"};
    // Two replies and four failures make six attempts. The failure after the declaration still
    // counts under its own code, and 11002, which did not occur, stays at zero.
    QTest::newRow("outage and reconnect")
        << "S R120 F11010 F11010 F11010 O F11003 R80 C12.345"
        << QStringList{"tarvelo_up{} 1",
                       "tarvelo_ping_attempts_total{} 6",
                       "tarvelo_ping_responses_total{} 2",
                       "tarvelo_ping_failures_total{,status=\"11010\"} 3",
                       "tarvelo_ping_failures_total{,status=\"11003\"} 1",
                       "tarvelo_ping_failures_total{,status=\"11002\"} 0",
                       "tarvelo_outages_total{} 1",
                       "tarvelo_down_seconds_total{} 12.345"}
        << QStringList();
    // Without a C step the outage is still open: the up figure is 0 and the outage is counted, but
    // its length is not known yet, so the down time remains 0.
    QTest::newRow("down from the declaration, down time only once ended")
        << "S F11010 F11010 F11010 O F11010"
        << QStringList{"tarvelo_up{} 0", "tarvelo_outages_total{} 1",
                       "tarvelo_down_seconds_total{} 0", "tarvelo_ping_attempts_total{} 4",
                       "tarvelo_ping_failures_total{,status=\"11010\"} 4"}
        << QStringList();
    // 11013 is not among the codes listed at the start, so its series appears with the first such
    // failure. 11050 did not occur and has none.
    QTest::newRow("rare code gets a series when it occurs")
        << "S F11013 F11013 R1" << QStringList{"tarvelo_ping_failures_total{,status=\"11013\"} 2"}
        << QStringList{"tarvelo_ping_failures_total{,status=\"11050\"}"};
    // Added to the microsecond, so tenths add up without a binary remainder.
    QTest::newRow("down time sums exactly")
        << "S O C0.1 O C0.2 O C0.0000004 O C1e-6"
        << QStringList{"tarvelo_down_seconds_total{} 0.300001", "tarvelo_outages_total{} 4"}
        << QStringList();
    // A negative, undefined or infinite length adds nothing to the sum, yet each of these calls
    // still ends its outage, so the up figure is 1 at the end.
    QTest::newRow("down time: no length is no time")
        << "S O C-3 O Cnan O Cinf O C-inf"
        << QStringList{"tarvelo_down_seconds_total{} 0", "tarvelo_up{} 1"} << QStringList();
    // The second S discards the reply of 5 microseconds, the failures and the open outage. The sum
    // is then 0.000007 from R7 alone, not 0.000012, and the 11010 series is back at zero rather
    // than gone.
    QTest::newRow("second start begins from zero")
        << "S R5 F11010 F11010 F11010 O S R7"
        << QStringList{"tarvelo_up{} 1",
                       "tarvelo_ping_attempts_total{} 1",
                       "tarvelo_ping_responses_total{} 1",
                       "tarvelo_ping_failures_total{,status=\"11010\"} 0",
                       "tarvelo_outages_total{} 0",
                       "tarvelo_rtt_seconds_sum{} 0.000007",
                       "tarvelo_rtt_seconds_count{} 1"}
        << QStringList();
}

// Checks the row's own samples first, then two rules that hold whatever the script: no sample line
// occurs twice, and the failures of all codes together equal attempts less responses.
void TestExposition::figuresAfterScript() {
    QFETCH(QString, script);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    TestMetrics metrics(QStringLiteral("h"));
    Play(metrics, script);
    const QStringList samples = Samples(metrics.Exposition());
    const QString label = QStringLiteral("destination=\"h\"");
    // The sample is taken by value because replace() changes it in place. "tarvelo_up{} 1" becomes
    // tarvelo_up{destination="h"} 1, and "{,status=" becomes {destination="h",status= in the same
    // way.
    auto withLabel = [&label](QString sample) {
        return sample.replace(QStringLiteral("{}"), QLatin1Char('{') + label + QLatin1Char('}'))
            .replace(QStringLiteral("{,"), QLatin1Char('{') + label + QLatin1Char(','));
    };
    // contains() on a list compares whole lines, so a right series with a wrong value fails. The
    // message then shows all samples.
    for (const QString& sample : present)
        QVERIFY2(samples.contains(withLabel(sample)),
                 qPrintable(withLabel(sample) + " not in\n" + samples.join('\n')));
    for (const QString& series : absent) {
        // An absent series is given without a value. The space after its closing brace makes the
        // prefix match that series with whatever value it might have.
        const QString prefix = withLabel(series) + QLatin1Char(' ');
        for (const QString& sample : samples)
            QVERIFY2(!sample.startsWith(prefix), qPrintable(sample));
    }
    // Every series once, and failures add up to attempts less responses.
    QCOMPARE(QSet<QString>(samples.begin(), samples.end()).size(), samples.size());
    // Captures the metric's name and its value. Stopping at the first closing brace is enough here
    // because the destination is plain "h"; a label value with a brace in it would need another
    // pattern.
    const QRegularExpression value(QStringLiteral("^(\\w+)\\{[^}]*\\} (\\S+)$"));
    double attempts = 0, responses = 0, failures = 0;
    for (const QString& sample : samples) {
        const QRegularExpressionMatch m = value.match(sample);
        // A line of any other shape fails here instead of dropping out of the sums unnoticed.
        QVERIFY2(m.hasMatch(), qPrintable(sample));
        if (m.captured(1) == QLatin1String("tarvelo_ping_attempts_total"))
            attempts = m.captured(2).toDouble();
        else if (m.captured(1) == QLatin1String("tarvelo_ping_responses_total"))
            responses = m.captured(2).toDouble();
        else if (m.captured(1) == QLatin1String("tarvelo_ping_failures_total"))
            failures += m.captured(2).toDouble();
    }
    // In the outage row this is 3 + 1 failures against 6 - 2.
    QCOMPARE(failures, attempts - responses);
}

// Round-trip times are in microseconds, the expected sum is in seconds as text. Each row needs 17
// counts, for 16 bounds and +Inf, and the counts never fall from left to right because each bucket
// includes those before it.
void TestExposition::histogram_data() {
    QTest::addColumn<QList<qint64>>("rtts");
    // The cumulative count of each bucket, in the order of the bounds, +Inf last.
    QTest::addColumn<QList<int>>("buckets");
    QTest::addColumn<QString>("sum");

    QTest::newRow("none") << QList<qint64>{}
                          << QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} << "0";
    // A bound belongs to its own bucket (le: less or equal).
    QTest::newRow("on and just above bounds")
        << QList<qint64>{100, 101, 1000, 1001, 10000000, 10000001}
        << QList<int>{1, 2, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 6} << "20.002203";
    // 35 and 42 fall under the first bound of 100 microseconds, 480 under 500, 23000 under 25000,
    // 187000 under 250000 and 640000 under a second. The times add up to 850557 microseconds.
    QTest::newRow("loopback, LAN, WAN, satellite")
        << QList<qint64>{35, 42, 480, 23000, 187000, 640000}
        << QList<int>{2, 2, 3, 3, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 6, 6} << "0.850557";
    // Both land in the lowest bucket and both are counted, so the count is 2 while the sum stays
    // 0; -5 must not pull the sum below zero.
    QTest::newRow("zero and negative count as zero")
        << QList<qint64>{0, -5} << QList<int>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}
        << "0";
    // A sum of seconds in binary floating point would end in ...0000000009.
    QList<qint64> tenThousandMicroseconds;
    for (int i = 0; i < 10000; ++i)
        tenThousandMicroseconds << 1;
    QTest::newRow("many small times sum exactly")
        << tenThousandMicroseconds
        << QList<int>{10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000,
                      10000, 10000, 10000, 10000, 10000, 10000, 10000, 10000}
        << "0.01";
    // The sum is held at the largest qint64 in microseconds, and adding 1 leaves it there. The
    // huge time is above the last bound, so it shows in +Inf alone, where the count goes from 1 to
    // 2.
    QTest::newRow("huge time saturates the sum, not wraps")
        << QList<qint64>{std::numeric_limits<qint64>::max(), 1}
        << QList<int>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2} << "9223372036854.775807";
}

void TestExposition::histogram() {
    QFETCH(QList<qint64>, rtts);
    QFETCH(QList<int>, buckets);
    QFETCH(QString, sum);
    // Stops a row with too few or too many counts before the loop below indexes it. It also fails
    // when a bound is added to or taken from the class, a reminder to update the rows and the
    // texts of the bounds.
    QCOMPARE(buckets.size(), int(TestMetrics::RttBucketBoundsUs.size()) + 1);

    TestMetrics metrics(QStringLiteral("h"));
    metrics.TestStarted(Start);
    for (const qint64 rtt : rtts)
        metrics.PingOutcome(true, 0, rtt);
    const QStringList samples = Samples(metrics.Exposition());

    // Written out rather than computed from RttBucketBoundsUs, so that the conversion is tested
    // too: 100 microseconds must read "0.0001", without an exponent.
    const QStringList bounds{"0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005",
                             "0.01",   "0.025",   "0.05",   "0.1",   "0.25",   "0.5",
                             "1",      "2.5",     "5",      "10",    "+Inf"};
    QStringList expected;
    for (int i = 0; i < bounds.size(); ++i)
        expected << QStringLiteral("tarvelo_rtt_seconds_bucket{destination=\"h\",le=\"%1\"} %2")
                        .arg(bounds[i])
                        .arg(buckets[i]);
    expected << "tarvelo_rtt_seconds_sum{destination=\"h\"} " + sum;
    // Each time given counts as one reply, including zero, negative and huge ones.
    expected << QStringLiteral("tarvelo_rtt_seconds_count{destination=\"h\"} %1").arg(rtts.size());
    // The filter keeps the order of the text, so the comparison also requires buckets by rising
    // bound, then sum, then count, and no further line under this prefix.
    QStringList histogram;
    for (const QString& sample : samples)
        if (sample.startsWith(QLatin1String("tarvelo_rtt_seconds_")))
            histogram << sample;
    QCOMPARE(histogram, expected);
}

// The expected label is given as the bytes of the text, so each backslash in it is doubled once
// more by C++.
void TestExposition::destinationEscaped_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QByteArray>("label");
    QTest::newRow("address") << "192.168.1.1" << QByteArray("destination=\"192.168.1.1\"");
    QTest::newRow("name") << "gateway.example" << QByteArray("destination=\"gateway.example\"");
    QTest::newRow("backslash") << "a\\b" << QByteArray("destination=\"a\\\\b\"");
    QTest::newRow("quote") << "a\"b" << QByteArray("destination=\"a\\\"b\"");
    // The line feed becomes two characters, a backslash and an n; left as it is, it would end the
    // sample line in the middle of the label.
    QTest::newRow("line feed") << "a\nb" << QByteArray("destination=\"a\\nb\"");
    // Six characters become twelve. A backslash added for a quote or a line feed must not be
    // escaped again, as would happen if backslashes were replaced last.
    QTest::newRow("all, twice") << "\\\"\n\\\"\n"
                                << QByteArray("destination=\"\\\\\\\"\\n\\\\\\\"\\n\"");
    // Between the quotes, braces, commas and equals signs have no special meaning and stay as they
    // are; the quote alone gets a backslash.
    QTest::newRow("braces, comma, equals")
        << "a},b=\"{" << QByteArray("destination=\"a},b=\\\"{\"");
    QTest::newRow("UTF-8") << QString::fromUtf8("h\xc3\xb4te-\xe6\x97\xa5")
                           << QByteArray("destination=\"h\xc3\xb4te-\xe6\x97\xa5\"");
    QTest::newRow("empty") << "" << QByteArray("destination=\"\"");
}

void TestExposition::destinationEscaped() {
    QFETCH(QString, destination);
    QFETCH(QByteArray, label);
    TestMetrics metrics(destination);
    // One reply and one failure give samples with the label alone, with a status after it and with
    // a bucket bound after it. No outage is declared, so the up figure is 1.
    Play(metrics, QStringLiteral("S R250 F11010"));
    const QByteArray text = metrics.Exposition();
    // The line feeds at both ends tie the match to a whole line. Metadata comes before the first
    // sample, so there is always one in front.
    QVERIFY2(text.contains("\ntarvelo_up{" + label + "} 1\n"), text.constData());
    QVERIFY(text.contains("\ntarvelo_ping_failures_total{" + label + ",status=\"11010\"} 1\n"));
    QVERIFY(text.contains("\ntarvelo_rtt_seconds_bucket{" + label + ",le=\"+Inf\"} 1\n"));
    // Every sample line carries it; no line is broken by the value.
    for (const QString& sample : Samples(text))
        QVERIFY2(sample.toUtf8().contains('{' + label), qPrintable(sample));
    // The checks above stand without the tool, so its absence does not skip the test here, unlike
    // in promtoolAccepts().
    if (HavePromtool()) {
        const QString problems = PromtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + "\n" + QString::fromUtf8(text)));
    }
}

void TestExposition::promtoolAccepts_data() {
    QTest::addColumn<QString>("script");
    // Nothing is played, so the tool sees HELP and TYPE lines without a single sample and must
    // accept that as well.
    QTest::newRow("before the start") << "";
    QTest::newRow("at the start") << "S";
    // Ends with the outage open and with a code that gets its series during the run.
    QTest::newRow("during an outage") << "S R300 F11010 F11003 F11018 O F11050";
    QTest::newRow("after reconnecting") << "S R300 F11010 F11010 F11010 O R2500000 C7.25 R12";
}

void TestExposition::promtoolAccepts() {
    QFETCH(QString, script);
    // This test has nothing to check without the tool, so it is reported as skipped rather than
    // passed.
    if (!HavePromtool())
        QSKIP("promtool (Debian package prometheus) is not installed");
    TestMetrics metrics(QStringLiteral("10.0.0.1"));
    Play(metrics, script);
    const QByteArray text = metrics.Exposition();
    const QString problems = PromtoolProblems(text);
    QVERIFY2(problems.isEmpty(), qPrintable(problems + "\n" + QString::fromUtf8(text)));
}

// Joins three tests in one text: one up, one down and one not started. The format wants the series
// of a metric together under one TYPE line, so the tests are interleaved metric by metric, not
// written one after another.
void TestExposition::severalDestinations() {
    TestMetrics router(QStringLiteral("192.168.1.1"),
                       {{QStringLiteral("name"), QStringLiteral("router")}});
    TestMetrics far(QStringLiteral("198.51.100.7"),
                    {{QStringLiteral("name"), QStringLiteral("far")},
                     {QStringLiteral("site"), QStringLiteral("a \"b\"")}});
    TestMetrics notYet(QStringLiteral("192.0.2.9"));
    Play(router, QStringLiteral("S R300"));
    Play(far, QStringLiteral("S F11010 F11010 F11010 O"));
    const QByteArray text = Exposition({&router, &far, &notYet});

    // Each metric once, its series for each started test in the given order.
    QCOMPARE(text.count("# TYPE tarvelo_up gauge\n"), 1);
    // One unbroken piece of text from the TYPE line to the next metric's HELP line fixes the order
    // of the tests and of the labels, and leaves no room for a third series.
    QVERIFY2(text.contains("# TYPE tarvelo_up gauge\n"
                           "tarvelo_up{destination=\"192.168.1.1\",name=\"router\"} 1\n"
                           "tarvelo_up{destination=\"198.51.100.7\",name=\"far\",site=\"a "
                           "\\\"b\\\"\"} 0\n"
                           "# HELP tarvelo_ping_attempts_total"),
             text.constData());
    // The labels given to the constructor come after the destination and before the status, with
    // their quotes escaped like the destination's.
    QVERIFY(text.contains("tarvelo_ping_failures_total{destination=\"198.51.100.7\",name=\"far\","
                          "site=\"a \\\"b\\\"\",status=\"11010\"} 3\n"));
    // 300 microseconds is above the bound 0.00025, so 0.0005 is the first bucket to hold the
    // reply.
    QVERIFY(text.contains("tarvelo_rtt_seconds_bucket{destination=\"192.168.1.1\",name=\"router\","
                          "le=\"0.0005\"} 1\n"));
    QVERIFY(!text.contains("192.0.2.9"));
    // One test alone reads as it always has.
    QCOMPARE(Exposition({&router}), router.Exposition());
    if (HavePromtool()) {
        const QString problems = PromtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + "\n" + QString::fromUtf8(text)));
    }
}

void TestExposition::configStatus() {
    TestMetrics one(QStringLiteral("192.0.2.1"));
    Play(one, QStringLiteral("S"));
    ConfigReloadStatus status;
    // A failed last reload together with an earlier success: the two figures are independent, and
    // the failure must not hide the time of the last good read.
    status.lastSuccessful = false;
    // The quarter second shows that the time keeps its fraction and loses trailing zeros: .250 is
    // written as .25.
    status.lastSuccessUtc = QDateTime(QDate(2026, 12, 14), QTime(10, 0, 0, 250), Qt::UTC);
    const QByteArray text = Exposition({&one}, &status);
    // endsWith() requires these figures to come after those of the tests. They carry no
    // destination label, since they belong to no single test.
    QVERIFY2(text.endsWith("tarvelo_config_last_reload_successful 0\n"
                           "# HELP tarvelo_config_last_reload_success_timestamp_seconds When the "
                           "configuration file was last read whole, as Unix time.\n"
                           "# TYPE tarvelo_config_last_reload_success_timestamp_seconds gauge\n"
                           "tarvelo_config_last_reload_success_timestamp_seconds 1797242400.25\n"),
             text.constData());
    // Without a configuration file, no such series.
    QVERIFY(!Exposition({&one}).contains("tarvelo_config"));
    if (HavePromtool()) {
        const QString problems = PromtoolProblems(text);
        QVERIFY2(problems.isEmpty(), qPrintable(problems + "\n" + QString::fromUtf8(text)));
    }
}

// The tests need an application object but no display, so they also run on a machine without one.
QTEST_GUILESS_MAIN(TestExposition)
#include "tst_exposition.moc"
