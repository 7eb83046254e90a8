// Echo results, packet loss, outages and their log lines, driven through the
// real main window with a scripted ICMP facility and a hand-moved clock.

#include "form_fixture.h"
#include "scenario_table.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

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
    AddScenarioRows();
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
    f.form->IPDestination->setText(destination);
    f.StartStop();
    QVERIFY(f.form->IsLogOpen());
    const QVector<TDateTime> times = Run(f, steps);

    // Compared line by line so that a failure names the first line that differs.
    const QString crlf = QStringLiteral("\r\n");
    QCOMPARE(QString::fromLocal8Bit(Events(f.Log())).split(crlf),
             Expand(events, times).split(crlf));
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
    const QString row9 = QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.")
                             .arg(counters[0])
                             .arg(counters[0] - counters[1])
                             .arg(f.form->GetPacketLossPct());
    QVERIFY2(log.contains(row9.toLocal8Bit()), log.constData());
}

void TestMonitoring::threeFailuresThenReplyDisplay() {
    FormFixture f;
    f.StartStop();
    const QString startTime = f.Now();
    Run(f, QStringLiteral("T T T R7"));
    const QString endTime = f.Now();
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
    QTest::newRow("2 in 3") << 2 << 3 << 66;
    QTest::newRow("1 in 201") << 1 << 201 << 0;
    QTest::newRow("7 in 7") << 7 << 7 << 100;
    QTest::newRow("29 in 100") << 29 << 100 << 29;
    QTest::newRow("57 in 100") << 57 << 100 << 57;
}

void TestMonitoring::packetLoss() {
    QFETCH(int, failures);
    QFETCH(int, attempts);
    QFETCH(int, percent);
    FormFixture f;
    f.StartStop();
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
    Run(f, QStringLiteral("T T T R2 T"));
    f.StartStop();
    const TDateTime disconnect = f.form->GetDisconnectTime();
    const TDateTime reconnect = f.form->GetReconnectTime();
    QVERIFY(disconnect.Value > 0 && reconnect.Value > disconnect.Value);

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
    QVERIFY(f.form->DisplayLines().join(QString()).isEmpty());
}

void TestMonitoring::displayIsCapped() {
    FormFixture f;
    f.StartStop();
    // The newest 30,000 lines (10,000 pings), as the README documents.
    const int cap = 30000;
    const int pings = cap / 3 + 50;
    for (int i = 0; i < pings; ++i)
        f.Tick(EchoOutcome::Reply(1));
    const QStringList lines = f.form->DisplayLines();
    QVERIFY(lines.size() <= cap);
    QVERIFY(lines.size() >= cap - 3);
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("#%1 Ping 127.0.0.1").arg(pings - 1));
    QCOMPARE(f.form->GetPingCount(), pings);
}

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
    f.form->Timeout->setText(QStringLiteral("3"));
    QElapsedTimer clock;
    clock.start();
    QList<qint64> sentAt;
    if (waits) {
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
            if (sentAt.size() == 1)
                QThread::msleep(2750);
        };
    }
    f.StartStop();
    QTRY_VERIFY_WITH_TIMEOUT(sentAt.size() >= 3, 20000);
    f.StartStop();
    // Every tick brought one ping and its outcome, in order.
    const int pings = f.form->GetPingCount();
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
