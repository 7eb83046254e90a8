// Start, Stop, closing the window, and the log record they write.

#include "form_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QtTest>

#include <sys/stat.h>

using namespace tarvelo;
using namespace tarvelo::test;

// Starts and ends tests in the main window by button, menu, closing and Exit, and compares the
// log, captions, fields and messages that result. A successful start opens the log and writes the
// start line; ending the test adds the summary and closes the file, so the whole record can be
// read afterwards. Expected times come from the fixture's clock, which is why f.Now() is read
// before that clock moves on. Most slots feed outcomes through f.Tick(); the last two use an echo
// facility that keeps a ping waiting until Answer() is called.
class TestTestControl : public QObject {
    Q_OBJECT
private slots:
    void startThenStopRecord();
    void captionsAndEnabledStates();
    void menuStartsWithButtonDisabled();
    void captionWithAcceleratorIsStart_data();
    void captionWithAcceleratorIsStart();
    void appendKeepsOldBytes();
    void replaceLeavesOnlyNewRecord();
    void failedStart_data();
    void failedStart();
    void logNameThatIsNoRegularFile_data();
    void logNameThatIsNoRegularFile();
    void startAtMidnightWritesDateAlone();
    void typedResultFieldIsQuoted();
    void closeDuringTestWritesSummary();
    void exitDuringTestWritesSummary();
    void closeWhileIdleWritesNothing();
    void viewLog_data();
    void viewLog();
    void viewLogRefusedDuringTest();
    void stopCutsOutstandingPingShort_data();
    void stopCutsOutstandingPingShort();
    void ticksDueWhilePingWaitsComeOnce();
};

void TestTestControl::startThenStopRecord() {
    FormFixture f;
    f.StartStop();
    const QString startTime = f.Now();
    QCOMPARE(f.form->StartedAt->text(),
             QStringLiteral("Test Start time: ") + startTime + QStringLiteral("\r\n"));
    // The whole start text fits the label.
    QVERIFY(f.form->StartedAt->width() >= f.form->StartedAt->fontMetrics().horizontalAdvance(
                                              f.form->StartedAt->text().trimmed()));
    QCOMPARE(f.form->StartedAt->pos(), QPoint(184, 8));
    // Moving the clock makes the end time differ from the start time, so a summary that quoted the
    // wrong one would fail the comparison.
    f.clock.Advance(2500);
    f.StartStop();
    // No ping was sent, so attempts, responses and loss are all 0; the percentage must cope with
    // zero attempts.
    QCOMPARE(f.Log(), StartLine(startTime) +
                          Summary(f.Now(), "127.0.0.1", "5", "3", 0, 0, 0, "0", "0", "0", "0"));
    QVERIFY(!f.form->IsLogOpen());
    QVERIFY(f.messages.Shown.isEmpty());
}

void TestTestControl::captionsAndEnabledStates() {
    FormFixture f;
    // The ampersand is there only until the first start; after a stop the item reads plain Start,
    // as checked below.
    QCOMPARE(f.form->Start->text(), QStringLiteral("&Start"));
    QVERIFY(!f.form->Timer1->GetEnabled());
    f.StartStop();
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Stop"));
    QCOMPARE(f.form->Start->text(), QStringLiteral("Stop"));
    QVERIFY(f.form->Timer1->GetEnabled());
    QVERIFY(!f.form->IPDestination->isEnabled());
    QVERIFY(!f.form->LogFileName->isEnabled());
    QCOMPARE(f.form->Ping1->GetAddress(), QStringLiteral("127.0.0.1"));
    const QStringList primed = {"0", "0", "N/A", "N/A", "0", "0", "0"};
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QStringList{f.form->PacketLoss->text(), f.form->Disconnects->text(),
                          f.form->LastFailure->text(), f.form->LastReconnect->text(),
                          f.form->TotalDownTime->text(), f.form->LongestDownTime->text(),
                          f.form->AverageResponse->text()}),
             primed);
    f.form->Start->trigger(); // the menu item stops it too
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Start"));
    QCOMPARE(f.form->Start->text(), QStringLiteral("Start"));
    QVERIFY(!f.form->Timer1->GetEnabled());
    QVERIFY(f.form->IPDestination->isEnabled());
    QVERIFY(f.form->LogFileName->isEnabled());
}

void TestTestControl::menuStartsWithButtonDisabled() {
    FormFixture f;
    f.echo->names["somehost"] = 0x0100007F;
    f.form->IPDestination->setText(QStringLiteral("somehost"));
    // A name without three dots leaves the button disabled, but the menu item does not depend on
    // the button's state and can start the test.
    QVERIFY(!f.form->StartStop->isEnabled());
    f.form->Start->trigger();
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Stop"));
    // The button stays disabled during the test too, so the menu item is also the way to stop it.
    QVERIFY(!f.form->StartStop->isEnabled());
    f.Tick(EchoOutcome::Reply(4));
    QCOMPARE(f.form->DisplayLines().mid(0, 2),
             (QStringList{"#0 Ping somehost", "Received 56 bytes from 127.0.0.1 in 4 msecs"}));
    f.form->Start->trigger();
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Start"));
}

void TestTestControl::captionWithAcceleratorIsStart_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("idle");
    QTest::newRow("&Start") << "&Start" << true;
    QTest::newRow("St&art") << "St&art" << true;
    // Qt shows && as one real ampersand, so this caption reads "&Start" on screen and does not
    // count as Start.
    QTest::newRow("&&Start is a literal ampersand") << "&&Start" << false;
    QTest::newRow("&Stop") << "&Stop" << false;
}

// Desktops that add accelerator markers to button captions on their own must
// not turn the first Start into a Stop.
void TestTestControl::captionWithAcceleratorIsStart() {
    QFETCH(QString, caption);
    QFETCH(bool, idle);
    for (const bool fromMenu : {false, true}) {
        // Each pass needs its own window, because the click changes the caption and may leave a
        // log behind.
        FormFixture f;
        f.form->StartStop->setText(caption);
        if (fromMenu)
            f.form->Start->trigger();
        else
            f.form->StartStop->click();
        // Idle: the click starts a test. Otherwise it runs Stop, which finds
        // no log and only gives the caption back.
        QVERIFY2(f.form->IsLogOpen() == idle, fromMenu ? "menu item" : "button");
        QCOMPARE(f.form->StartStop->text(),
                 idle ? QStringLiteral("Stop") : QStringLiteral("Start"));
        if (idle)
            f.StartStop();
    }
    // Closing the window while idle under such a caption writes nothing.
    FormFixture f;
    f.form->show();
    f.form->StartStop->setText(caption);
    QVERIFY(f.form->close());
    // Had the caption been taken for a running test, closing would have tried to write a summary;
    // no file means that it did not.
    QVERIFY(!QFile::exists(f.logPath));
}

void TestTestControl::appendKeepsOldBytes() {
    FormFixture f;
    // The byte 0xFF cannot occur in UTF-8, so reading the old log as such text and writing it back
    // would change it. Appending must leave these bytes alone.
    const QByteArray old("old record\r\nwith odd bytes \x01\xff\r\n");
    {
        QFile file(f.logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    f.form->AppendResults->setChecked(true);
    f.StartStop();
    const QString startTime = f.Now();
    f.StartStop();
    QCOMPARE(f.Log(), old + StartLine(startTime) +
                          Summary(f.Now(), "127.0.0.1", "5", "3", 0, 0, 0, "0", "0", "0", "0"));
}

void TestTestControl::replaceLeavesOnlyNewRecord() {
    FormFixture f;
    {
        QFile file(f.logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The old content is long on purpose: writing over it without emptying the file first
        // could leave a tail of x after the new record.
        file.write(QByteArray(5000, 'x'));
    }
    f.StartStop();
    const QString startTime = f.Now();
    f.StartStop();
    QCOMPARE(f.Log(), StartLine(startTime) +
                          Summary(f.Now(), "127.0.0.1", "5", "3", 0, 0, 0, "0", "0", "0", "0"));
}

void TestTestControl::failedStart_data() {
    QTest::addColumn<QString>("name"); // relative to the fixture's folder; "" for empty
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("focusOnName");
    QTest::newRow("empty name") << ""
                                << "No log file selected." << true;
    // The fixture's own folder serves as the log name here. In the message column, {} stands for
    // the full path put into the field.
    QTest::newRow("a directory") << "."
                                 << "Unable to create file {}." << false;
    QTest::newRow("missing folder") << "no such folder/log.TXT"
                                    << "Unable to create file {}." << false;
}

void TestTestControl::failedStart() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    QFETCH(bool, focusOnName);
    FormFixture f;
    // A finished test leaves figures behind, so the partial reset shows.
    f.StartStop();
    f.Tick(EchoOutcome::TimedOut());
    f.StartStop();
    // The label is set only by a start that succeeds, so after the failed one it must still show
    // this earlier time.
    const QString startedAt = f.form->StartedAt->text();
    QVERIFY(f.form->GetPingCount() == 1 && !f.form->DisplayLines().join("").isEmpty());

    const QString path = name.isEmpty() ? QString() : f.dir.filePath(name);
    f.form->LogFileName->setText(path);
    f.StartStop();
    QCOMPARE(f.messages.Take(), QStringList{QString(message).replace("{}", path)});
    // Only an empty name moves the focus to the name field; for a path that cannot be created the
    // focus must not be there.
    QCOMPARE(f.form->focusWidget() == f.form->LogFileName, focusOnName);
    QVERIFY(!f.form->IsLogOpen());
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Start"));
    QCOMPARE(f.form->Start->text(), QStringLiteral("Start"));
    QVERIFY(!f.form->Timer1->GetEnabled());
    QVERIFY(f.form->IPDestination->isEnabled());
    QCOMPARE(f.form->StartedAt->text(), startedAt);
    // Partly reset: counters zero, fields and display empty.
    QCOMPARE(f.form->GetPingCount(), 0);
    QCOMPARE(f.form->GetFailCount(), 0);
    QVERIFY(f.form->IsConnected());
    // The fields are blank here, not at the 0 and N/A that captionsAndEnabledStates() finds after
    // a good start: a start that gets no log clears the old figures but does not fill in the new
    // ones.
    for (QLineEdit* field :
         {f.form->PacketLoss, f.form->Disconnects, f.form->LastFailure, f.form->LastReconnect,
          f.form->TotalDownTime, f.form->LongestDownTime, f.form->AverageResponse})
        QCOMPARE(field->text(), QString());
    // Joining the lines accepts both a display without lines and one that holds only empty lines.
    QCOMPARE(f.form->DisplayLines().join(QString()), QString());
}

void TestTestControl::logNameThatIsNoRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("append");
    // Replacing would delete an existing log first while appending opens what is there, so each of
    // the four kinds is tried both ways, eight rows in all.
    for (const bool append : {false, true}) {
        const char* mode = append ? ", append" : ", replace";
        QTest::addRow("link to another file%s", mode) << "link" << append;
        QTest::addRow("dangling link%s", mode) << "dangling" << append;
        QTest::addRow("FIFO%s", mode) << "fifo" << append;
        QTest::addRow("directory%s", mode) << "directory" << append;
    }
}

// The log's name may have been made to point elsewhere: nothing is written
// through it or created at its target, nothing is deleted, and the user is told.
void TestTestControl::logNameThatIsNoRegularFile() {
    QFETCH(QString, kind);
    QFETCH(bool, append);
    FormFixture f;
    const QString name = f.dir.filePath(QStringLiteral("Tarvelo.TXT"));
    const QString target = f.dir.filePath(QStringLiteral("precious.txt"));
    const QByteArray precious = "someone else's file\n";
    if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling")) {
        // For the dangling kind the target is left out, so a start that followed the link would
        // create it and be noticed below.
        if (kind == QStringLiteral("link")) {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(precious);
        }
        QVERIFY(QFile::link(target, name));
    } else if (kind == QStringLiteral("fifo")) {
        // Opening a FIFO for writing normally blocks until a reader appears, so a start that
        // simply opened the name would hang here instead of failing.
        QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkdir(name));
    }
    f.form->AppendResults->setChecked(append);
    f.form->LogFileName->setText(name);
    f.StartStop();
    // All eight rows expect this one message. In replace mode too, the name is refused as it
    // stands rather than deleted to make room.
    QCOMPARE(f.messages.Take(), QStringList{QStringLiteral("Unable to create file ") + name + "."});
    QVERIFY(!f.form->IsLogOpen());
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Start"));

    const QFileInfo entry(name);
    if (kind == QStringLiteral("link")) {
        QVERIFY(entry.isSymLink());
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), precious);
    } else if (kind == QStringLiteral("dangling")) {
        QVERIFY(entry.isSymLink());
        // QFile::exists() follows links, so the target is asked for by its own name; the link
        // itself was checked on the line before.
        QVERIFY(!QFile::exists(target));
    } else if (kind == QStringLiteral("fifo")) {
        struct stat st {};
        // lstat() describes the entry itself and does not open it, so the check cannot block on
        // the FIFO.
        QVERIFY(::lstat(QFile::encodeName(name).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    } else {
        QVERIFY(entry.isDir());
    }
}

void TestTestControl::startAtMidnightWritesDateAlone() {
    // The 400 ms show that fractions of a second do not count: with hour, minute and second at
    // zero the time is left out and only the date is written.
    FormFixture f(QDateTime(QDate(2026, 7, 1), QTime(0, 0, 0, 400)));
    f.StartStop();
    // The expected text is built from the format settings in force, so the test does not depend on
    // one country's date order.
    const QString date =
        QLocale().toString(QDate(2026, 7, 1), FormatSettings::Current().ShortDateFormat);
    QVERIFY(f.Log().startsWith(StartLine(date)));
    f.StartStop();
}

void TestTestControl::typedResultFieldIsQuoted() {
    FormFixture f;
    f.StartStop();
    f.form->TotalDownTime->setText(QStringLiteral("typed by hand"));
    f.StartStop();
    // The summary takes the down time from the text of the field, not from the window's own
    // figure, so whatever the field holds at Stop ends up in the log.
    QVERIFY(f.Log().contains("\r\nTotal down time: typed by hand\r\n"));
}

void TestTestControl::closeDuringTestWritesSummary() {
    FormFixture f;
    f.form->show();
    f.StartStop();
    f.Tick(EchoOutcome::Reply(3));
    QVERIFY(f.form->close());
    QVERIFY(!f.form->IsLogOpen());
    QVERIFY(f.Log().contains("Total Ping attempts: 1 Responses: 1 Packet loss: 0%.\r\n"));
    // The closing line of the summary must be the last thing in the file, which shows that the
    // record was complete before the window closed.
    QVERIFY(f.Log().endsWith("**********************************************\r\n\r\n\r\n"));
}

void TestTestControl::exitDuringTestWritesSummary() {
    FormFixture f;
    f.form->show();
    f.StartStop();
    f.form->Exit1->trigger();
    // Exit must have hidden the window and closed the log by the time trigger() returns; no event
    // loop runs in between.
    QVERIFY(!f.form->isVisible());
    QVERIFY(!f.form->IsLogOpen());
    QVERIFY(f.Log().contains("**************** Test Summary ****************\r\n"));
}

void TestTestControl::closeWhileIdleWritesNothing() {
    FormFixture f;
    f.form->show();
    QVERIFY(f.form->close());
    QVERIFY(!QFile::exists(f.logPath));
}

void TestTestControl::viewLog_data() {
    QTest::addColumn<QString>("name"); // "" for an empty field
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("launchSucceeds");
    QTest::addColumn<QString>("message");
    // A shell would split this name at the semicolon and run the touch command. The path must come
    // through whole, as the comparison with f.opened checks.
    QTest::newRow("existing file opens") << "a log; $(touch x) 'q'.TXT" << true << true << "";
    QTest::newRow("missing file") << "missing.TXT" << false << true << "{} doesn't exist.";
    // The message begins with a blank because the empty path takes the place of the name.
    QTest::newRow("empty field") << "" << false << true << " doesn't exist.";
    // A directory does exist, but it is reported like a missing file and never handed to the
    // opener.
    QTest::newRow("a directory") << "." << false << true << "{} doesn't exist.";
    QTest::newRow("editor fails to start")
        << "log.TXT" << true << false << "Unable to open the file.";
}

void TestTestControl::viewLog() {
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(bool, launchSucceeds);
    QFETCH(QString, message);
    FormFixture f;
    f.openSucceeds = launchSucceeds;
    const QString path = name.isEmpty() ? QString() : f.dir.filePath(name);
    if (create) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    f.form->LogFileName->setText(path);
    f.form->ViewLog->click();
    f.form->ViewLog2->trigger();
    // The button and the menu item are each used once, so a row with a message expects it twice.
    const QStringList expected = message.isEmpty()
                                     ? QStringList()
                                     : QStringList{QString(message).replace("{}", path),
                                                   QString(message).replace("{}", path)};
    QCOMPARE(f.messages.Take(), expected);
    // Each click launches anew; the path goes over exactly as typed.
    QCOMPARE(f.opened, create ? (QStringList{path, path}) : QStringList());
}

void TestTestControl::viewLogRefusedDuringTest() {
    FormFixture f;
    f.StartStop();
    f.form->ViewLog->click();
    f.form->ViewLog2->trigger();
    const QString refusal =
        QStringLiteral("You need to stop monitoring before you can view the log.");
    QCOMPARE(f.messages.Take(), (QStringList{refusal, refusal}));
    // The log file exists while the test runs, so the refusal must come from the running test,
    // before the opener is called.
    QVERIFY(f.opened.isEmpty());
    f.StartStop();
}

void TestTestControl::stopCutsOutstandingPingShort_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Stop button") << "button";
    QTest::newRow("File menu") << "menu";
    QTest::newRow("closing the window") << "close";
    QTest::newRow("Exit") << "exit";
}

// Ending a test while a ping waits: it ends at once, the ping has no outcome
// and is not counted, its answer is dropped when it comes, and the next test
// never sees it.
void TestTestControl::stopCutsOutstandingPingShort() {
    QFETCH(QString, how);
    FormFixture f(QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)), FormFixture::Echo::Waiting);
    f.form->show();
    f.StartStop();
    // Calling the timer's handler directly brings the tick at once instead of after the delay.
    f.form->Timer1Timer(f.form->Timer1);
    QTRY_VERIFY(f.waiting->Waiting());
    // One ping gets its answer first, so the count should end at 1; a cut ping that was counted by
    // mistake would make it 2.
    f.waiting->Answer(EchoOutcome::Reply(5));
    // The outcome has to be dealt with before the next tick, since a tick that comes while a ping
    // is outstanding does not start another one right away.
    QTRY_VERIFY(!f.form->PingOutstanding());
    f.form->Timer1Timer(f.form->Timer1);
    QTRY_VERIFY(f.waiting->Waiting());
    QVERIFY(f.form->PingOutstanding());

    if (how == QStringLiteral("button"))
        f.form->StartStop->click();
    else if (how == QStringLiteral("menu"))
        f.form->Start->trigger();
    else if (how == QStringLiteral("close"))
        QVERIFY(f.form->close());
    else
        f.form->Exit1->trigger();
    // Done by the time the click returns.
    QVERIFY(!f.form->IsLogOpen());
    // Both sides must be finished: the window no longer expects an outcome, and the echo facility
    // no longer holds a request.
    QVERIFY(!f.form->PingOutstanding());
    QVERIFY(!f.waiting->Waiting());
    // The count includes a ping as soon as it begins, as ticksDueWhilePingWaitsComeOnce() shows,
    // so 1 means that ending the test took the waiting ping out again.
    QCOMPARE(f.form->GetPingCount(), 1);
    const QStringList shown = f.form->DisplayLines();
    // The first three lines belong to ping #0: its heading, its reply and a blank line. Numbering
    // starts at 0, so the ping that was cut short is #1.
    QCOMPARE(shown.mid(3),
             (QStringList{"#1 Ping 127.0.0.1", "Ping #1 cut short by Stop: not counted"}));
    const QByteArray log = f.Log();
    QVERIFY2(log.contains("Total Ping attempts: 1 Responses: 1 Packet loss: 0%.\r\n"),
             log.constData());

    // The answer comes after all: nothing changes.
    f.waiting->Answer(EchoOutcome::TimedOut());
    // Running the event loop for a moment gives a late outcome the chance to arrive; comparing at
    // once could miss it.
    QTest::qWait(50);
    QCOMPARE(f.form->DisplayLines(), shown);
    QCOMPARE(f.Log(), log);

    // These two ways have closed the window, so the second test below applies only to the button
    // and the menu.
    if (how == QStringLiteral("close") || how == QStringLiteral("exit"))
        return;
    // A new test starts from nothing.
    f.StartStop();
    f.form->Timer1Timer(f.form->Timer1);
    QTest::qWait(50);
    // Only the heading may appear so far: a time-out left over from the earlier test would show up
    // here as the outcome of the new ping #0.
    QCOMPARE(f.form->DisplayLines(), QStringList{"#0 Ping 127.0.0.1"});
    f.waiting->Answer(EchoOutcome::Reply(7));
    QTRY_COMPARE(
        f.form->DisplayLines(),
        (QStringList{"#0 Ping 127.0.0.1", "Received 56 bytes from 127.0.0.1 in 7 msecs", " "}));
    QCOMPARE(f.form->GetPingCount(), 1);
    f.StartStop();
}

// Ticks that fall due while a ping waits are delivered once, after its
// outcome: one new ping, not one per tick.
void TestTestControl::ticksDueWhilePingWaitsComeOnce() {
    FormFixture f(QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)), FormFixture::Echo::Waiting);
    f.StartStop();
    f.form->Timer1Timer(f.form->Timer1);
    QTRY_VERIFY(f.waiting->Waiting());
    // Three more ticks come due while ping #0 waits. They must start nothing now and leave a
    // single tick owed, however many there were.
    for (int i = 0; i < 3; ++i)
        f.form->Timer1Timer(f.form->Timer1);
    QCOMPARE(f.form->GetPingCount(), 1);
    QCOMPARE(f.waiting->begins, 1);
    f.waiting->Answer(EchoOutcome::Reply(2));
    // No further tick is sent, so the second ping comes from the one held back. Three separate
    // ticks would have had to be worked off one by one.
    QTRY_COMPARE(f.waiting->begins, 2);
    QCOMPARE(f.form->GetPingCount(), 2);
    QCOMPARE(f.form->DisplayLines(),
             (QStringList{"#0 Ping 127.0.0.1", "Received 56 bytes from 127.0.0.1 in 2 msecs", " ",
                          "#1 Ping 127.0.0.1"}));
    // Ping #1 is still waiting here, so this Stop also cuts it short.
    f.StartStop();
}

QTEST_MAIN(TestTestControl)
#include "tst_testcontrol.moc"
