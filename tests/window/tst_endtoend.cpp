// One real test against 127.0.0.1: the real engine, the real timer, a real log.

#include "fakes/recording_messages.h"
#include "window/mainform.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

// Runs the main window against the loopback address with only its messages replaced, then checks
// the display and the log. One click starts the test and a second one stops it, which completes
// the log with the summary. The number of pings depends on timing, so the checks take the count
// from the window and do not assume exactly three.
class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void threeRepliesFromLoopback();
};

void TestEndToEnd::threeRepliesFromLoopback() {
    RecordingMessages messages;
    TMainFormServices services;
    services.messages = &messages;
    std::unique_ptr<TMainForm> form;
    // Where the ICMP engine cannot be set up, the test is skipped and does not fail.
    try {
        form = std::make_unique<TMainForm>(services);
    } catch (const TICMPException& e) {
        QSKIP(e.what());
    }
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("Tarvelo.TXT"));
    form->LogFileName->setText(log);
    form->SecondDelay->setText(QStringLiteral("1"));
    form->show();
    form->StartStop->click();
    QTRY_VERIFY_WITH_TIMEOUT(form->GetPingCount() >= 3 && form->DisplayLines().size() >= 9, 10000);
    form->StartStop->click();
    QVERIFY(messages.Shown.isEmpty());

    const QStringList lines = form->DisplayLines();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(lines.at(3 * i), QStringLiteral("#%1 Ping 127.0.0.1").arg(i));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^Received 56 bytes from 127\\.0\\.0\\.1 in \\d+ msecs$"))
                     .match(lines.at(3 * i + 1))
                     .hasMatch(),
                 qPrintable(lines.at(3 * i + 1)));
        QCOMPARE(lines.at(3 * i + 2), QStringLiteral(" "));
    }

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting at '\n' leaves the '\r' on each record, which shows that the log uses full CRLF
    // line ends. The piece after the last break is empty, so the loop below leaves it out.
    const QList<QByteArray> records = file.readAll().split('\n');
    QVERIFY(records.size() > 14);
    for (int i = 0; i < records.size() - 1; ++i)
        QVERIFY2(records[i].endsWith('\r'), records[i].constData());
    QVERIFY(records[0].startsWith("**************  Test Start time: "));
    const int attempts = form->GetPingCount();
    // One arg() fills both %1 places, so the row matches only if each attempt was answered, as in
    // "attempts: 3 Responses: 3".
    const QByteArray row9 =
        QStringLiteral("Total Ping attempts: %1 Responses: %1 Packet loss: 0%.\r")
            .arg(attempts)
            .toLatin1();
    QVERIFY2(records.contains(row9), row9.constData());
    QVERIFY(records.contains("Ping destination: 127.0.0.1\r"));
    QVERIFY(records.contains("Delay between pings (sec): 1\r"));
    QVERIFY(records.contains("Host unreachable count: 0\r"));
    // No outage, no packet loss: nothing between the start line and the summary.
    QCOMPARE(records[1], QByteArray("\r"));
    QCOMPARE(records[2], QByteArray("\r"));
    QCOMPARE(records[3], QByteArray("**************** Test Summary ****************\r"));
}

// The test shows a real window, so it needs the full application object and not the guiless one.
QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
