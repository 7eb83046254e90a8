// The delay, time-out and destination fields: conversions, defaults, refusals.

#include "form_fixture.h"

#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

// Puts text into the delay, time-out and destination fields of a fresh main window and checks what
// each edit does at once to the timer's interval, the ping's time-out or the Start button. The
// table tests come in pairs: Qt Test calls the _data slot for the rows, then runs its namesake
// once per row. A FormFixture is built in each run, so no value carries over from one row to the
// next. The remaining slots cover what a single setText cannot: separate keystrokes, a timer
// already counting, and edits during a test that must reach the log's summary.
class TestParameters : public QObject {
    Q_OBJECT
private slots:
    void secondDelay_data();
    void secondDelay();
    void timeout_data();
    void timeout();
    void destination_data();
    void destination();
    void typingTenIntoEmptiedDelay();
    void sameIntervalKeepsTimerRunning();
    void changesDuringTestReachSummary();
};

void TestParameters::secondDelay_data() {
    QTest::addColumn<QString>("typed");
    // The rows write 5000u with its suffix because Qt Test checks each value against the column's
    // exact type; a plain int would not be accepted for uint.
    QTest::addColumn<uint>("interval");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("message");

    const QString none;
    // A refused text leaves the interval at 5000 ms and stays in the field as typed. Only zero is
    // replaced, by the default 5.
    QTest::newRow("empty") << "" << 5000u << ""
                           << "error: '' is not a valid integer value.";
    QTest::newRow("zero gives the default") << "0" << 5000u << "5" << none;
    QTest::newRow("leading zero") << "05" << 5000u << "05" << none;
    // Both prefixes mean hexadecimal: $A is 10, so 10000 ms, and x1F is 31, so 31000 ms. The field
    // keeps the text as typed.
    QTest::newRow("hex dollar") << "$A" << 10000u << "$A" << none;
    QTest::newRow("hex x") << "x1F" << 31000u << "x1F" << none;
    QTest::newRow("leading blank") << " 7" << 7000u << " 7" << none;
    QTest::newRow("largest") << "999" << 999000u << "999" << none;
    // The field holds three characters, so 1234 becomes 123 and the interval 123000 ms, without a
    // message.
    QTest::newRow("fourth character cut") << "1234" << 123000u << "123" << none;
    QTest::newRow("trailing blank") << "7 " << 5000u << "7 "
                                    << "error: '7 ' is not a valid integer value.";
    QTest::newRow("decimal point") << "." << 5000u << "."
                                   << "error: '.' is not a valid integer value.";
    QTest::newRow("exponent") << "1e2" << 5000u << "1e2"
                              << "error: '1e2' is not a valid integer value.";
    QTest::newRow("letters") << "abc" << 5000u << "abc"
                             << "error: 'abc' is not a valid integer value.";
    // These two do convert, to -1 and -10, so the message speaks of the range and not of an
    // invalid integer.
    QTest::newRow("negative refused")
        << "-1" << 5000u << "-1"
        << "error: '-1' is out of range for Ping Delay: enter whole seconds from 0 to 999.";
    QTest::newRow("negative hex refused")
        << "-$A" << 5000u << "-$A"
        << "error: '-$A' is out of range for Ping Delay: enter whole seconds from 0 to 999.";
}

void TestParameters::secondDelay() {
    QFETCH(QString, typed);
    QFETCH(uint, interval);
    QFETCH(QString, textAfter);
    QFETCH(QString, message);
    FormFixture f;
    f.form->SecondDelay->setText(typed);
    QCOMPARE(f.form->Timer1->GetInterval(), interval);
    QCOMPARE(f.form->SecondDelay->text(), textAfter);
    // An empty message column means that nothing may be shown, not that an empty message is.
    QCOMPARE(f.messages.Take(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestParameters::timeout_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("textAfter");
    QTest::addColumn<QString>("message");

    const QString none;
    QTest::newRow("empty gives the default") << "" << 3000 << "3" << none;
    QTest::newRow("zero gives the default") << "0" << 3000 << "3" << none;
    QTest::newRow("zero fraction") << ".00" << 3000 << "3" << none;
    // A point on its own may be the start of .5, so it brings no message and the 3000 ms stay in
    // force. The delay field, which takes whole numbers, refuses the same text.
    QTest::newRow("lone point waits") << "." << 3000 << "." << none;
    QTest::newRow(".5") << ".5" << 500 << ".5" << none;
    // Neither 0.7 nor 0.9 has an exact binary form, so cutting off the product with 1000 could
    // yield 699 or 899. These rows demand the rounded values.
    QTest::newRow(".7 is 700") << ".7" << 700 << ".7" << none;
    QTest::newRow(".9 is 900") << ".9" << 900 << ".9" << none;
    QTest::newRow("leading zero") << "05" << 5000 << "05" << none;
    QTest::newRow("exponent") << "1e2" << 100000 << "1e2" << none;
    QTest::newRow("blanks around") << " 7 " << 7000 << " 7 " << none;
    QTest::newRow("largest") << "999" << 999000 << "999" << none;
    QTest::newRow("hex is no number") << "$A" << 3000 << "$A"
                                      << "error: '$A' is not a valid floating point value.";
    QTest::newRow("letters") << "abc" << 3000 << "abc"
                             << "error: 'abc' is not a valid floating point value.";
    QTest::newRow("open exponent") << "1e-" << 3000 << "1e-"
                                   << "error: '1e-' is not a valid floating point value.";
    QTest::newRow("too long refused")
        << "9e9" << 3000 << "9e9"
        << "error: '9e9' is out of range for Ping Timeout: enter seconds from 0.001 to 999.";
    // Three characters are enough to write 1000, one more than the upper limit, so limiting the
    // length of the text would not replace the range check.
    QTest::newRow("1000 seconds refused")
        << "1e3" << 3000 << "1e3"
        << "error: '1e3' is out of range for Ping Timeout: enter seconds from 0.001 to 999.";
    QTest::newRow("negative refused")
        << "-1" << 3000 << "-1"
        << "error: '-1' is out of range for Ping Timeout: enter seconds from 0.001 to 999.";
}

void TestParameters::timeout() {
    QFETCH(QString, typed);
    QFETCH(int, timeoutMs);
    QFETCH(QString, textAfter);
    QFETCH(QString, message);
    FormFixture f;
    f.form->Timeout->setText(typed);
    QCOMPARE(f.form->Ping1->GetTimeout(), timeoutMs);
    QCOMPARE(f.form->Timeout->text(), textAfter);
    QCOMPARE(f.messages.Take(), message.isEmpty() ? QStringList() : QStringList{message});
}

// The button goes by the number of dots alone: exactly three enable it, whatever stands between
// them, so "..." passes while 1.2.3.4. with its fourth dot does not.
void TestParameters::destination_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("address") << "192.168.1.1" << true;
    QTest::newRow("three parts") << "192.168.1" << false;
    QTest::newRow("fourth dot") << "1.2.3.4." << false;
    QTest::newRow("letters with three dots") << "a.b.c.d" << true;
    QTest::newRow("host name with one dot") << "example.org" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dots only") << "..." << true;
}

void TestParameters::destination() {
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    FormFixture f;
    f.form->IPDestination->setText(typed);
    QCOMPARE(f.form->StartStop->isEnabled(), enabled);
    // A good address must enable the button again, so a refused text has no lasting effect.
    f.form->IPDestination->setText(QStringLiteral("127.0.0.1"));
    QVERIFY(f.form->StartStop->isEnabled());
}

void TestParameters::typingTenIntoEmptiedDelay() {
    FormFixture f;
    f.form->SecondDelay->clear();
    QCOMPARE(f.messages.Take(), QStringList{"error: '' is not a valid integer value."});
    // Each keystroke is converted as it comes, so on the way to 10 the interval is briefly 1000
    // ms.
    QTest::keyClick(f.form->SecondDelay, Qt::Key_1);
    QCOMPARE(f.form->Timer1->GetInterval(), 1000u);
    QTest::keyClick(f.form->SecondDelay, Qt::Key_0);
    QCOMPARE(f.form->Timer1->GetInterval(), 10000u);
    // The first of these zeros makes 100; the second would be a fourth character and is dropped.
    QTest::keyClick(f.form->SecondDelay, Qt::Key_0);
    QTest::keyClick(f.form->SecondDelay, Qt::Key_0);
    QCOMPARE(f.form->SecondDelay->text(), QStringLiteral("100"));
    QVERIFY(f.messages.Shown.isEmpty());
}

void TestParameters::sameIntervalKeepsTimerRunning() {
    FormFixture f;
    f.form->SecondDelay->setText(QStringLiteral("9"));
    f.form->Timer1->SetEnabled(true);
    QTest::qWait(60);
    const int before = f.form->Timer1->RemainingTime();
    // 09 is still nine seconds, so the countdown must go on. Had the edit restarted the timer,
    // about 9000 ms would remain again, more than was left after the 60 ms wait.
    f.form->SecondDelay->setText(QStringLiteral("09"));
    QVERIFY(f.form->Timer1->RemainingTime() <= before);
    f.form->SecondDelay->setText(QStringLiteral("10"));
    // A new interval does restart the countdown: a timer still running on nine seconds could not
    // have more than 9000 ms left.
    QVERIFY(f.form->Timer1->RemainingTime() > 9000);
    f.form->Timer1->SetEnabled(false);
}

void TestParameters::changesDuringTestReachSummary() {
    FormFixture f;
    f.StartStop();
    QVERIFY(f.form->SecondDelay->isEnabled());
    QVERIFY(f.form->Timeout->isEnabled());
    QVERIFY(!f.form->IPDestination->isEnabled());
    f.form->SecondDelay->setText(QStringLiteral("2"));
    f.form->Timeout->setText(QStringLiteral(".5"));
    QCOMPARE(f.form->Timer1->GetInterval(), 2000u);
    QCOMPARE(f.form->Ping1->GetTimeout(), 500);
    f.StartStop();
    const QByteArray log = f.Log();
    // The summary quotes the fields as typed, .5 and not 500 or 0.5, and as they stand at Stop
    // rather than at Start.
    QVERIFY(log.contains("\r\nDelay between pings (sec): 2\r\nPing timeout (sec): .5\r\n"));
}

QTEST_MAIN(TestParameters)
#include "tst_parameters.moc"
