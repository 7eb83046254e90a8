/*
 * Describes monitoring runs as short step strings, together with the log text and results each
 * should give. AddScenarioRows fills the table, Run plays a row's steps on a fixture and collects
 * the tick times, and Expand puts those times into the expected text. Events cuts the matching
 * part out of the finished log, so Run has to come before Expand and the log needs its summary
 * before Events is used. Expected times are thus taken from the fixture's clock and not written
 * into the rows.
 */
#pragma once

// The monitoring scenarios that every monitor must get right, byte for byte:
// the window, the core on its own and the headless monitor run the same
// table. A fixture has the hand-moved `clock`, `Tick(outcome)` and the log.

#include "fakes/fake_clock.h"
#include "fakes/scripted_echo.h"
#include "support/datetime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

namespace tarvelo::test {

inline constexpr uint32_t ErrorSender = 0x0900007F; // 127.0.0.9, network byte order

// Runs steps such as "T T T W60000 R7*3": T time-out, R<ms> reply, U host
// unreachable error, X TTL expired error, W<ms> wait without a tick, D<ms> wall
// clock stepped alone; "*n" repeats a step. Returns the local time of each tick
// (index 1 is the first tick) for the expectations' "{k}" placeholders.
template <typename Fixture> QVector<TDateTime> Run(Fixture& f, const QString& steps) {
    // Index 0 holds the time before the first step, which makes {1} the first tick.
    QVector<TDateTime> times{f.clock.Now()};
    for (const QString& token : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString step = token;
        int repeat = 1;
        if (const int star = step.indexOf(QLatin1Char('*')); star > 0) {
            // The count is read before the step is cut: "R7*3" gives repeat 3 and then leaves
            // "R7".
            repeat = step.mid(star + 1).toInt();
            step.truncate(star);
        }
        const QChar kind = step.at(0);
        // The sign is part of the number, so "D-3600000" steps the wall clock back an hour. For
        // "T" the text is empty and the value 0, which goes unused.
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
                // Goes on with the repeat loop and so skips the line that records a time; waits
                // and clock steps must not shift the numbering of the ticks.
                continue;
            case 'D':
                f.clock.StepWallClock(value);
                continue;
            default:
                // A mistyped step stops the whole run, so it cannot pass as a shorter scenario.
                qFatal("unknown step %s", qPrintable(token));
            }
            times << f.clock.Now();
        }
    }
    return times;
}

inline QString Expand(QString text, const QVector<TDateTime>& times) {
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d+)\\}"));
    QRegularExpressionMatch m;
    // Searches again from the start after each replacement, because the inserted time has another
    // length and moves what follows. The digits are taken as one number, so {10} is never read as
    // {1}.
    while ((m = placeholder.match(text)).hasMatch())
        text.replace(m.capturedStart(), m.capturedLength(),
                     DateTimeToStr(times.value(m.captured(1).toInt())));
    return text;
}

// The event lines between the start line and the summary.
inline QByteArray Events(const QByteArray& log) {
    // The start line ends at the first line break, and the summary's own two leading breaks are
    // left out. With no events the summary pattern begins right at `start`, and the result is
    // empty. Blank lines between events do not end the cut early, as the pattern includes the
    // banner.
    const int start = log.indexOf("\r\n") + 2;
    const int summary = log.indexOf("\r\n\r\n**************** Test Summary");
    return log.mid(start, summary - start);
}

inline const QString Reply1 = QStringLiteral("Received 56 bytes from 127.0.0.1 in 1 msecs");
inline const QString Timed = QStringLiteral("Cannot ping host (127.0.0.1) : Request timed out");

// The columns and rows of the scenario table: start time, destination, steps,
// the event lines of the log, the display's second line, the seven result
// fields and the counters.
inline void AddScenarioRows() {
    // Rows must stream their values in this order. Qt Test stores a streamed string literal as a
    // QString, which is why the text columns have that type.
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("secondLine");
    QTest::addColumn<QStringList>("fields");  // loss, disconnects, average, total, longest,
                                              // last failure, last reconnect
    QTest::addColumn<QList<int>>("counters"); // attempts, failures, disconnects, connected

    const QDateTime morning(QDate(2026, 3, 14), QTime(10, 0, 0));
    // The trailing space belongs to the duration text, and the log lines below carry it before
    // their line break.
    const QString oneSec = QStringLiteral("0 H 0 Min 1 Sec ");

    // The third failure in a row declares the outage, and down time runs from there: {3} to {4} is
    // 1 second, not the 3 since the first failure. Loss is 100 at ticks 1 to 3, so only the first
    // writes a line; the reply makes it 3 of 4, or 75. The average of 7 counts replies only.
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

    // 1 of 8 is 12.5 and is cut to 12. A changed loss gets its own line only above 12.
    QTest::newRow("loss changes to 12: no line")
        << morning << "127.0.0.1"
        << "R1*7 T"
        << "" << Reply1 << QStringList{"12", "0", "1", "0", "0", "N/A", "N/A"}
        << QList<int>{8, 1, 0, 1};

    // 1 of 14 is 7 and stays silent; 2 of 15 is 13.3, cut to 13, the lowest loss that gets a line.
    QTest::newRow("loss changes to 13: line")
        << morning << "127.0.0.1"
        << "R1*13 T T"
        << "Packet Loss %: 13   {15}\r\n"
        << Reply1 << QStringList{"13", "0", "1", "0", "0", "N/A", "N/A"} << QList<int>{15, 2, 0, 1};

    // The lines stop after 1 of 7, which is 14, because 1 of 8 is already 12. At both 200 and 201
    // attempts the whole percentage is 0.
    QTest::newRow("1 in 200 to 1 in 201 changes nothing")
        << morning << "127.0.0.1"
        << "T R1*200"
        << "Packet Loss %: 100   {1}\r\nPacket Loss %: 50   {2}\r\nPacket Loss %: 33   {3}\r\n"
           "Packet Loss %: 25   {4}\r\nPacket Loss %: 20   {5}\r\nPacket Loss %: 16   {6}\r\n"
           "Packet Loss %: 14   {7}\r\n"
        << Timed << QStringList{"0", "0", "1", "0", "0", "N/A", "N/A"} << QList<int>{201, 1, 0, 1};

    // The reply breaks the run of failures, so three failures in five pings declare nothing. The
    // last failure stays N/A, since that field holds the time of a declared outage and not of a
    // single lost ping.
    QTest::newRow("two failures, a reply, a failure: no outage")
        << morning << "127.0.0.1"
        << "R5 T T R5 T"
        << "Packet Loss %: 50   {2}\r\nPacket Loss %: 66   {3}\r\nPacket Loss %: 50   {4}\r\n"
           "Packet Loss %: 60   {5}\r\n"
        << "Received 56 bytes from 127.0.0.1 in 5 msecs"
        << QStringList{"60", "0", "5", "0", "0", "N/A", "N/A"} << QList<int>{5, 3, 0, 1};

    // The wait is 25 hours and the tick adds a second. The text has no place for days, so 25:00:01
    // reads as 1 H 0 Min 1 Sec.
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

    // The third failure falls at 23:59:50 and the reply at 00:00:05 the next day, 15 seconds
    // later.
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

    // The reply's wall time is 09:01:04, earlier than the failure at 10:00:03. The duration is
    // still the 60 seconds waited plus the 1 of the tick, so it cannot come from subtracting the
    // two printed times.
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

    // Tick 20 has no line because 3 of 19 and 3 of 20 both cut to 15, and from tick 24 the loss is
    // 12 or less. The second outage lasts the 2-second wait plus one tick, so the total is 1 + 3 =
    // 4 and the longest 3. Its loss, 6 of 104, is 5, too low for a line of its own, so the
    // reconnect block carries it.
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

    // Loss climbs to 80 and 83 at ticks 5 and 6 without a line. The outage keeps the time of its
    // third failure, {4}, as the last failure, so it lasts 3 seconds up to {7}. At tick 4 the loss
    // line comes before the outage block.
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

    // 3 of 24 is 12.5, cut to 12, and 3 of 25 is exactly 12. Neither gets a loss line, and 12
    // still counts as low enough to be given in the reconnect block.
    QTest::newRow("reconnect at exactly 12 %: loss in the reconnect block")
        << morning << "127.0.0.1"
        << "R1*21 T T T R1"
        << "\r\nNumber of disconnects: 1\r\nPacket Loss %: 12\r\nLast ping failure: {24}\r\n\r\n"
           "\r\nPacket Loss %: 12\r\n"
           "Reconnect time: {25}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << Reply1 << QStringList{"12", "1", "1", oneSec, oneSec, "{24}", "{25}"}
        << QList<int>{25, 3, 1, 1};

    // 3 of 22 and 3 of 23 both cut to 13. The reply therefore brings no change to log, and 13 is
    // too high for the reconnect block, so the loss is not written at {23} at all.
    QTest::newRow("reconnect at 13 %: no loss in the reconnect block")
        << morning << "127.0.0.1"
        << "R1*19 T T T R1"
        << "Packet Loss %: 13   {22}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 13\r\nLast ping failure: {22}\r\n\r\n"
           "Reconnect time: {23}\r\nDuration of this disconnect: 0 H 0 Min 1 Sec \r\n"
           "Total down time/Longest down time: 0 H 0 Min 1 Sec  / 0 H 0 Min 1 Sec \r\n\r\n"
        << Reply1 << QStringList{"13", "1", "1", oneSec, oneSec, "{22}", "{23}"}
        << QList<int>{23, 3, 1, 1};

    // Different errors add up to one run of three failures. The display names the pinged host, not
    // ErrorSender, which sent the error.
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

    // The .invalid domain is reserved and never resolves. The display shows the bad destination
    // and not the scripted time-out. No reply ever comes, so the outage stays open, with no
    // reconnect time and the connected counter at 0.
    QTest::newRow("destination that does not resolve fails")
        << morning << "nohost.invalid"
        << "T T T"
        << "Packet Loss %: 100   {1}\r\n"
           "\r\nNumber of disconnects: 1\r\nPacket Loss %: 100\r\nLast ping failure: {3}\r\n\r\n"
        << "Cannot ping host (nohost.invalid) : Bad Destination"
        << QStringList{"100", "1", "0", "0", "0", "{3}", "N/A"} << QList<int>{3, 3, 1, 0};
}

} // namespace tarvelo::test
