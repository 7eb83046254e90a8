// Echo results, packet loss, outages and their log lines, driven through the
// real main window with a scripted ICMP facility and a hand-moved clock.

#include "form_fixture.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

constexpr uint32_t ErrorSender = 0x0900007F; // 127.0.0.9, network byte order

// Runs steps such as "T T T W60000 R7*3": T time-out, R<ms> reply, U host
// unreachable error, X TTL expired error, W<ms> wait without a tick, D<ms> wall
// clock stepped alone; "*n" repeats a step. Returns the local time of each tick
// (index 1 is the first tick) for the expectations' "{k}" placeholders.
QVector<TDateTime> Run(FormFixture& f, const QString& steps) {
    // Index 0 holds the time before any step, which makes the index of each later entry equal to
    // its tick number.
    QVector<TDateTime> times{f.clock.Now()};
    for (const QString& token : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString step = token;
        int repeat = 1;
        // "R1*96" becomes step "R1" with repeat 96. Without a star indexOf gives -1 and the step
        // runs once.
        if (const int star = step.indexOf(QLatin1Char('*')); star > 0) {
            repeat = step.mid(star + 1).toInt();
            step.truncate(star);
        }
        const QChar kind = step.at(0);
        // "R7" gives 7 and "D-3600000" a negative step. A bare "T" has no digits and gives 0,
        // which its case does not use.
        const qint64 value = step.mid(1).toLongLong();
        for (int i = 0; i < repeat; ++i) {
            switch (kind.toLatin1()) {
            case 'T':
                f.Tick(EchoOutcome::TimedOut());
                break;
            case 'R':
                f.Tick(EchoOutcome::Reply(static_cast<uint32_t>(value)));
                break;
            case 'U':
                f.Tick(EchoOutcome::Error(IP_DEST_HOST_UNREACHABLE, ErrorSender));
                break;
            case 'X':
                f.Tick(EchoOutcome::Error(IP_TTL_EXPIRED_TRANSIT, ErrorSender));
                break;
            case 'W':
                f.clock.Advance(value);
                // This continues the repeat loop and so skips the append below. Waits and clock
                // steps therefore take no index: in "T T T W14000 R3" the reply is still {4}.
                continue;
            case 'D':
                f.clock.StepWallClock(value);
                continue;
            default:
                // Aborts the run, so a mistyped step cannot pass as a shorter scenario.
                qFatal("unknown step %s", qPrintable(token));
            }
            times << f.clock.Now();
        }
    }
    return times;
}

// Replaces the first placeholder again and again until none is left, so "{3}" becomes the
// formatted time of tick 3. Text without placeholders, such as "N/A", comes back unchanged. The
// loop ends only because a formatted time holds no placeholder of its own. An index beyond the
// last tick yields a default time and so shows up as a mismatch, not a crash.
QString Expand(QString text, const QVector<TDateTime>& times) {
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d+)\\}"));
    QRegularExpressionMatch m;
    while ((m = placeholder.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(),
                     DateTimeToStr(times.value(m.captured(1).toInt())));
    return text;
}

// The event lines between the start line and the summary.
QByteArray Events(const QByteArray& log) {
    const int start = log.indexOf("\r\n") + 2;
    // While a log has no summary, indexOf gives -1, the length below turns negative and mid takes
    // everything up to the end. That lets the scenarios read the events of a test that is still
    // running.
    const int summary = log.indexOf("\r\n\r\n**************** Test Summary");
    return log.mid(start, summary - start);
}

const QString Reply1 = QStringLiteral("Received 56 bytes from 127.0.0.1 in 1 msecs");
const QString Timed = QStringLiteral("Cannot ping host (127.0.0.1) : Request timed out");

} // namespace

class TestMonitoring : public QObject {
    Q_OBJECT
private slots:
    void scenarios_data();
    void scenarios();
    void threeFailuresThenReplyDisplay();
    void packetLoss_data();
    void packetLoss();
    void startResetsCountersButNotOutageTimes();
    void displayIsCapped();
    void timeoutLongerThanDelay_data();
    void timeoutLongerThanDelay();
};

void TestMonitoring::scenarios_data() {
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("secondLine");
    QTest::addColumn<QStringList>("fields");  // loss, disconnects, average, total, longest,
                                              // last failure, last reconnect
    QTest::addColumn<QList<int>>("counters"); // attempts, failures, disconnects, connected

    const QDateTime morning(QDate(2026, 3, 14), QTime(10, 0, 0));
    const QString oneSec = QStringLiteral("0 H 0 Min 1 Sec ");

    // The loss is 100 from the first failure on, so ticks 2 and 3 add no loss line. The third
    // failure in a row opens the outage. The reply makes it 3 of 4, or 75, and closes the outage,
    // whose length runs from {3} to {4}. The average is 7 because only the one reply counts.
    QTest::newRow("three failures then a reply")
        << morning << "127.0.0.1"
        << "T T T R7"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << Timed << QStringList{"75", "1", "7", oneSec, oneSec, "{3}", "{4}"}
        << QList<int>{4, 3, 1, 1};

    // 1 of 8 is 12.5, cut to 12. The value has changed from 0, yet a loss of 12 or less gets no
    // line of its own.
    QTest::newRow("loss changes to 12: no line")
        << morning << "127.0.0.1"
        << "R1*7 T"
        << "" << Reply1 << QStringList{"12", "0", "1", "0", "0", "N/A", "N/A"}
        << QList<int>{8, 1, 0, 1};

    // Tick 14 gives 1 of 14, or 7, and stays silent. Tick 15 gives 2 of 15, or 13.3, cut to 13,
    // the lowest value that is logged.
    QTest::newRow("loss changes to 13: line")
        << morning << "127.0.0.1"
        << "R1*13 T T"
        << "Packet Loss %: 13   {15}\r\n"
        << Reply1 << QStringList{"13", "0", "1", "0", "0", "N/A", "N/A"} << QList<int>{15, 2, 0, 1};

    // One failure among k pings gives 100/k: 14 at tick 7 is the last line, since tick 8 gives 12.
    // From 1 in 200 to 1 in 201 the percentage goes from 0.5 to 0.497, and both are cut to 0.
    QTest::newRow("1 in 200 to 1 in 201 changes nothing")
        << morning << "127.0.0.1"
        << "T R1*200"
        << "Packet Loss %: 100   {1}\r\nPacket Loss %: 50   {2}\r\nPacket Loss %: 33   {3}\r\n"
           "Packet Loss %: 25   {4}\r\nPacket Loss %: 20   {5}\r\nPacket Loss %: 16   {6}\r\n"
           "Packet Loss %: 14   {7}\r\n"
        << Timed << QStringList{"0", "0", "1", "0", "0", "N/A", "N/A"} << QList<int>{201, 1, 0, 1};

    // The reply at tick 4 breaks the run of failures, so three failures in all, but never three in
    // a row, open no outage. The loss goes 1/2, 2/3, 2/4, 3/5.
    QTest::newRow("two failures, a reply, a failure: no outage")
        << morning << "127.0.0.1"
        << "R5 T T R5 T"
        << "Packet Loss %: 50   {2}\r\nPacket Loss %: 66   {3}\r\nPacket Loss %: 50   {4}\r\n"
           "Packet Loss %: 60   {5}\r\n"
        << "Received 56 bytes from 127.0.0.1 in 5 msecs"
        << QStringList{"60", "0", "5", "0", "0", "N/A", "N/A"} << QList<int>{5, 3, 0, 1};

    // 90000000 ms are 25 hours, and the tick of the reply adds a second. The text shows only the
    // hours beyond whole days, hence 1 H 0 Min 1 Sec.
    QTest::newRow("outage of 25 hours keeps its day in the sums, not in the text")
        << morning << "127.0.0.1"
        << "T T T W90000000 R3"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 1 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 1 H 0 Min 1 Sec  / 1 H 0 Min 1 Sec \r\n\r\n"
        << Timed
        << QStringList{"75", "1", "3", "1 H 0 Min 1 Sec ", "1 H 0 Min 1 Sec ", "{3}", "{4}"}
        << QList<int>{4, 3, 1, 1};

    // The start lies 13 seconds before midnight, so the 14 second wait passes it. With the second
    // of the reply's tick the outage lasts 15 seconds, and the date change must not disturb that.
    QTest::newRow("outage across midnight")
        << QDateTime(QDate(2026, 3, 14), QTime(23, 59, 47)) << "127.0.0.1"
        << "T T T W14000 R3"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 0 H 0 Min 15 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 15 Sec  / 0 H 0 Min 15 Sec \r\n\r\n"
        << Timed
        << QStringList{"75", "1", "3", "0 H 0 Min 15 Sec ", "0 H 0 Min 15 Sec ", "{3}", "{4}"}
        << QList<int>{4, 3, 1, 1};

    // The minute's wait and the tick make 61 seconds, although the wall clock at {4} reads 58 min
    // 59 s earlier than at {3}. Subtracting the two logged times would give a negative length.
    QTest::newRow("wall clock turned back an hour: true length")
        << morning << "127.0.0.1"
        << "T T T D-3600000 W60000 R2"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 0 H 1 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 1 Min 1 Sec  / 0 H 1 Min 1 Sec \r\n\r\n"
        << Timed
        << QStringList{"75", "1", "2", "0 H 1 Min 1 Sec ", "0 H 1 Min 1 Sec ", "{3}", "{4}"}
        << QList<int>{4, 3, 1, 1};

    // Ticks 19 and 20 both give 15, so {20} has no line, and from tick 24 on 3 of 24 is 12 and
    // silent. The second outage opens at 6 of 103, or 5, and lasts the 2 second wait plus the
    // tick, 3 seconds. The total is then 1 + 3 = 4 and the longest 3. As 5 is too low for a loss
    // line, the reconnect block quotes it.
    QTest::newRow("two outages: total and longest")
        << morning << "127.0.0.1"
        << "T T T R1 R1*96 T T T W2000 R1"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
           "Packet Loss %: 60   {5}\r\nPacket Loss %: 50   {6}\r\nPacket Loss %: 42   {7}\r\n"
           "Packet Loss %: 37   {8}\r\nPacket Loss %: 33   {9}\r\nPacket Loss %: 30   {10}\r\n"
           "Packet Loss %: 27   {11}\r\nPacket Loss %: 25   {12}\r\nPacket Loss %: 23   {13}\r\n"
           "Packet Loss %: 21   {14}\r\nPacket Loss %: 20   {15}\r\nPacket Loss %: 18   {16}\r\n"
           "Packet Loss %: 17   {17}\r\nPacket Loss %: 16   {18}\r\nPacket Loss %: 15   {19}\r\n"
           "Packet Loss %: 14   {21}\r\nPacket Loss %: 13   {22}\r\n"
           "\r\nNumber of disconnects: 2\r\nPacket Loss %: 5\r\nLast ping failure: {103}\r\n\r\n"
           "\r\nPacket Loss %: 5\r\n"
           "Reconnect time: {104}\r\nDuration of this disconnect: 0 H 0 Min 3 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 4 Sec  / 0 H 0 Min 3 Sec \r\n\r\n"
        << Timed
        << QStringList{"5", "2", "1", "0 H 0 Min 4 Sec ", "0 H 0 Min 3 Sec ", "{103}", "{104}"}
        << QList<int>{104, 6, 2, 1};

    // The outage opens at the third failure, {4}, and its length counts from there: {4} to {7} is
    // 3 seconds. Ticks 5 and 6 raise the loss to 80 and 83 without a line. The reply brings 5 of
    // 7, or 71, which is logged again.
    QTest::newRow("five failures in a row, then a reply: one outage, no loss lines while down")
        << morning << "127.0.0.1"
        << "R1 T T T T T R1"
        << "Packet Loss %: 50   {2}\r\nPacket Loss %: 66   {3}\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 75\r\nLast ping failure: {4}\r\n\r\n"
           "Packet Loss %: 71   {7}\r\n"
           "Reconnect time: {7}\r\nDuration of this disconnect: 0 H 0 Min 3 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 3 Sec  / 0 H 0 Min 3 Sec \r\n\r\n"
        << Reply1
        << QStringList{"71", "1", "1", "0 H 0 Min 3 Sec ", "0 H 0 Min 3 Sec ", "{4}", "{7}"}
        << QList<int>{7, 5, 1, 1};

    // 3 of 24 is 12.5, cut to 12, and the reply makes exactly 3 of 25. Neither gets a loss line,
    // so the reconnect block states the figure itself, after a blank line.
    QTest::newRow("reconnect at exactly 12 %: loss in the reconnect block")
        << morning << "127.0.0.1"
        << "R1*21 T T T R1"
        << "\r\nNumber of disconnects: 1\r\nPacket Loss %: 12\r\nLast ping failure: {24}\r\n\r\n"
           "\r\nPacket Loss %: 12\r\n"
           "Reconnect time: {25}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << Reply1 << QStringList{"12", "1", "1", oneSec, oneSec, "{24}", "{25}"}
        << QList<int>{25, 3, 1, 1};

    // The other side of the limit: 3 of 22 is 13.6, cut to 13 and logged. The reply gives 3 of 23,
    // still 13, so there is no new line, and above 12 the block leaves the loss out as well.
    QTest::newRow("reconnect at 13 %: no loss in the reconnect block")
        << morning << "127.0.0.1"
        << "R1*19 T T T R1"
        << "Packet Loss %: 13   {22}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 13\r\nLast ping failure: {22}\r\n\r\n"
           "Reconnect time: {23}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << Reply1 << QStringList{"13", "1", "1", oneSec, oneSec, "{22}", "{23}"}
        << QList<int>{23, 3, 1, 1};

    // Both error kinds count towards the same run of three failures. They add nothing to the
    // response times, so the average is 4, from the single real reply.
    QTest::newRow("error status in the reply record is a failure")
        << morning << "127.0.0.1"
        << "U X U R4"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
           "Packet Loss %: 75   {4}\r\n"
           "Reconnect time: {4}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << "Cannot ping host (127.0.0.1) : Destination host unreachable"
        << QStringList{"75", "1", "4", oneSec, oneSec, "{3}", "{4}"} << QList<int>{4, 3, 1, 1};

    // The .invalid domain is reserved and never resolves, so the display reports a bad destination
    // although the steps script time-outs. With no reply at all the average stays 0, and the
    // outage is still open at the end: no reconnect time, and not connected.
    QTest::newRow("destination that does not resolve fails")
        << morning << "nohost.invalid"
        << "T T T"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
        << "Cannot ping host (nohost.invalid) : Bad Destination"
        << QStringList{"100", "1", "0", "0", "0", "{3}", "N/A"} << QList<int>{3, 3, 1, 0};
}

void TestMonitoring::scenarios() {
    QFETCH(QDateTime, start);
    QFETCH(QString, destination);
    QFETCH(QString, steps);
    QFETCH(QString, events);
    QFETCH(QString, secondLine);
    QFETCH(QStringList, fields);
    QFETCH(QList<int>, counters);

    FormFixture f(start);
    // Set before the start, so that the first ping already goes to this destination.
    f.form->IPDestination->setText(destination);
    f.StartStop();
    QVERIFY(f.form->IsLogOpen());
    const QVector<TDateTime> times = Run(f, steps);

    // Compared line by line so that a failure names the first line that differs.
    const QString crlf = QStringLiteral("\r\n");
    QCOMPARE(QString::fromLocal8Bit(Events(f.Log())).split(crlf),
             Expand(events, times).split(crlf));
    // value gives an empty string if the line is missing, so the comparison fails without an
    // out-of-range access.
    QCOMPARE(f.form->DisplayLines().value(1), secondLine);
    const QStringList shown = {f.form->PacketLoss->text(),      f.form->Disconnects->text(),
                               f.form->AverageResponse->text(), f.form->TotalDownTime->text(),
                               f.form->LongestDownTime->text(), f.form->LastFailure->text(),
                               f.form->LastReconnect->text()};
    QStringList expected;
    for (const QString& field : fields)
        expected << Expand(field, times);
    QCOMPARE(shown, expected);
    QCOMPARE(f.form->GetPingCount(), counters[0]);
    QCOMPARE(f.form->GetFailCount(), counters[1]);
    QCOMPARE(f.form->GetDisconnectCount(), counters[2]);
    QCOMPARE(f.form->IsConnected(), counters[3] != 0);
    QVERIFY(f.messages.Shown.isEmpty());

    // The summary quotes the same figures; replies are counted only when real.
    f.StartStop();
    const QByteArray log = f.Log();
    // For "T T T R7" this is 4 attempts, 4 - 3 = 1 response and 75 percent.
    const QString row9 = QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.")
                             .arg(counters[0])
                             .arg(counters[0] - counters[1])
                             .arg(f.form->GetPacketLossPct());
    QVERIFY2(log.contains(row9.toLocal8Bit()), log.constData());
}

void TestMonitoring::threeFailuresThenReplyDisplay() {
    FormFixture f;
    f.StartStop();
    // The clock moves only by hand, so the times read here and after the run are exactly those
    // that the start line and the summary must carry.
    const QString startTime = f.Now();
    Run(f, QStringLiteral("T T T R7"));
    const QString endTime = f.Now();
    // Each ping adds three lines: a heading numbered from 0, the outcome and a separator of one
    // blank.
    const QStringList expected = {"#0 Ping 127.0.0.1",
                                  Timed,
                                  " ",
                                  "#1 Ping 127.0.0.1",
                                  Timed,
                                  " ",
                                  "#2 Ping 127.0.0.1",
                                  Timed,
                                  " ",
                                  "#3 Ping 127.0.0.1",
                                  "Received 56 bytes from 127.0.0.1 in 7 msecs",
                                  " "};
    QCOMPARE(f.form->DisplayLines(), expected);
    QCOMPARE(f.form->GetTotalResponseMs(), 7);
    QCOMPARE(f.form->GetAverageMs(), 7);
    // The reply clears the run of failures, while the failure count and the loss keep them.
    QCOMPARE(f.form->GetConsecutiveFails(), 0);

    f.StartStop();
    const QByteArray log = f.Log();
    QVERIFY(log.startsWith(StartLine(startTime)));
    QVERIFY(log.endsWith(Summary(endTime, "127.0.0.1", "5", "3", 4, 1, 75, "7", "1",
                                 "0 H 0 Min 1 Sec ", "0 H 0 Min 1 Sec ")));
    // Stop leaves the results of the finished test on view.
    QCOMPARE(f.form->DisplayLines(), expected);
    QCOMPARE(f.form->PacketLoss->text(), QStringLiteral("75"));
}

void TestMonitoring::packetLoss_data() {
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("percent");
    QTest::newRow("53 in 100") << 53 << 100 << 53;
    QTest::newRow("59 in 100") << 59 << 100 << 59;
    QTest::newRow("1 in 3") << 1 << 3 << 33;
    // 66.7 is cut to 66, not rounded to 67.
    QTest::newRow("2 in 3") << 2 << 3 << 66;
    QTest::newRow("1 in 201") << 1 << 201 << 0;
    QTest::newRow("7 in 7") << 7 << 7 << 100;
    // In double arithmetic 0.29 * 100 comes out just below 29 and would be cut to 28. The 57 of
    // the next row behaves the same way, so these two catch a percentage taken from a fraction.
    QTest::newRow("29 in 100") << 29 << 100 << 29;
    QTest::newRow("57 in 100") << 57 << 100 << 57;
}

void TestMonitoring::packetLoss() {
    QFETCH(int, failures);
    QFETCH(int, attempts);
    QFETCH(int, percent);
    FormFixture f;
    f.StartStop();
    // With the failures last, a row with many of them ends inside an outage. For 53 in 100 the
    // outage opens at ping 50 with a loss of 6, yet the field must go on to 53: only the log lines
    // pause while down, not the figure shown.
    for (int i = 0; i < attempts - failures; ++i)
        f.Tick(EchoOutcome::Reply(1));
    for (int i = 0; i < failures; ++i)
        f.Tick(EchoOutcome::TimedOut());
    QCOMPARE(f.form->GetPacketLossPct(), percent);
    QCOMPARE(f.form->PacketLoss->text(), QString::number(percent));
}

void TestMonitoring::startResetsCountersButNotOutageTimes() {
    FormFixture f;
    f.StartStop();
    // The last time-out leaves one failure in the current run, so the zero expected after the
    // restart shows a real reset.
    Run(f, QStringLiteral("T T T R2 T"));
    f.StartStop();
    const TDateTime disconnect = f.form->GetDisconnectTime();
    const TDateTime reconnect = f.form->GetReconnectTime();
    // Both times must be set and differ here, or the comparisons after the restart would hold for
    // values that were never filled in.
    QVERIFY(disconnect.Value > 0 && reconnect.Value > disconnect.Value);

    // The third call starts a new test in the same form. Everything that belongs to one test must
    // be zero, while the times of the last outage carry over.
    f.StartStop();
    QCOMPARE(f.form->GetPingCount(), 0);
    QCOMPARE(f.form->GetFailCount(), 0);
    QCOMPARE(f.form->GetConsecutiveFails(), 0);
    QCOMPARE(f.form->GetDisconnectCount(), 0);
    QCOMPARE(f.form->GetPacketLossPct(), 0);
    QCOMPARE(f.form->GetAverageMs(), 0);
    QCOMPARE(f.form->GetTotalResponseMs(), 0);
    QCOMPARE(f.form->GetTotalDown().Value, 0.0);
    QCOMPARE(f.form->GetLongestDown().Value, 0.0);
    QVERIFY(f.form->IsConnected());
    QCOMPARE(f.form->GetDisconnectTime().Value, disconnect.Value);
    QCOMPARE(f.form->GetReconnectTime().Value, reconnect.Value);
    // Joined first, so that an empty list and a list holding one empty line both count as a
    // cleared display.
    QVERIFY(f.form->DisplayLines().join(QString()).isEmpty());
}

void TestMonitoring::displayIsCapped() {
    FormFixture f;
    f.StartStop();
    // At three lines a ping this is at least 148 lines more than the cap, even when the division
    // drops a remainder.
    const int pings = TMainForm::DisplayLineCap / 3 + 50;
    for (int i = 0; i < pings; ++i)
        f.Tick(EchoOutcome::Reply(1));
    const QStringList lines = f.form->DisplayLines();
    QVERIFY(lines.size() <= TMainForm::DisplayLineCap);
    // Trimming may take off at most one ping's three lines beyond the cap.
    QVERIFY(lines.size() >= TMainForm::DisplayLineCap - 3);
    // The newest ping must survive whole: its heading is third from the end and, as numbering
    // starts at 0, carries pings - 1.
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("#%1 Ping 127.0.0.1").arg(pings - 1));
    QCOMPARE(f.form->GetPingCount(), pings);
}

// The two rows differ in whether the event loop runs during the wait. If it is blocked, timer
// events can only come afterwards; if it runs, they can arrive while the ping is still open.
void TestMonitoring::timeoutLongerThanDelay_data() {
    QTest::addColumn<bool>("waits");
    QTest::newRow("facility that blocks") << false;
    QTest::newRow("facility that waits on the event loop") << true;
}

// A time-out longer than the delay, with a host that does not answer at first:
// the ticks that fall due while a ping waits are delivered once after it, so
// the next ping follows at once and the one after a whole delay later; they
// never pile up into a burst of pings. Real timer, a one-second delay; the
// first ping takes 2.75 s to fail, as a real time-out would.
void TestMonitoring::timeoutLongerThanDelay() {
    QFETCH(bool, waits);
    FormFixture f(QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)),
                  waits ? FormFixture::Echo::Waiting : FormFixture::Echo::Scripted);
    f.form->SecondDelay->setText(QStringLiteral("1"));
    // Longer than the 2.75 s the first ping takes, so the scripted answer comes before this limit.
    f.form->Timeout->setText(QStringLiteral("3"));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> sentAt;
    if (waits) {
        // The hook captures locals by reference, so the test must be stopped before they go out of
        // scope. For ping 1 it returns at once and the answer comes later from a single-shot
        // timer, which leaves the event loop running; later pings are answered on the spot.
        f.waiting->onBegin = [&](int n) {
            sentAt << clock.elapsed();
            if (n == 1)
                QTimer::singleShot(2750, [&f] { f.waiting->Answer(EchoOutcome::TimedOut()); });
            else
                f.waiting->Answer(EchoOutcome::Reply(1));
        };
    } else {
        f.echo->script = {EchoOutcome::TimedOut(), EchoOutcome::Reply(1), EchoOutcome::Reply(1)};
        f.echo->onSend = [&](const EchoOutcome&) {
            sentAt << clock.elapsed();
            // The sleep holds up the thread of the form itself, so no timer event is handled until
            // the first ping has failed.
            if (sentAt.size() == 1)
                QThread::msleep(2750);
        };
    }
    // Started only after the hooks are in place, or the first ping could go out unrecorded.
    f.StartStop();
    // Counted from the first ping, the second is due after about 2.75 s and the third after about
    // 3.75 s; the 20 s are room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(sentAt.size() >= 3, 20000);
    f.StartStop();
    // Every tick brought one ping and its outcome, in order.
    const int pings = f.form->GetPingCount();
    // More than three is allowed, as another ping may go out before the stop takes effect.
    QVERIFY(pings >= 3);
    const QStringList lines = f.form->DisplayLines();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(lines.at(3 * i), QStringLiteral("#%1 Ping 127.0.0.1").arg(i));
    QCOMPARE(lines.at(1), QStringLiteral("Cannot ping host (127.0.0.1) : Request timed out"));
    // The tick after the long wait came once, and the period started anew
    // with it: the next one kept the whole delay. (Timers fire late on a busy
    // machine, never early, so load cannot make this fail.)
    QVERIFY2(sentAt[2] - sentAt[1] >= 600, qPrintable(QStringLiteral("pings at %1, %2 and %3 ms")
                                                          .arg(sentAt[0])
                                                          .arg(sentAt[1])
                                                          .arg(sentAt[2])));
}

QTEST_MAIN(TestMonitoring)
#include "tst_monitoring.moc"
