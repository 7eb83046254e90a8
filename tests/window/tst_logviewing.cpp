// Viewing the log through the desktop's opener: the path reaches it as one
// argument, exactly as typed, whatever characters it holds; each click starts
// it anew; a failure the opener reports by its exit status is shown. A
// stand-in opener placed first on PATH records its arguments and its process
// number, then exits with the status it is told.

#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "window/mainform.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

std::unique_ptr<TMainForm> ScriptedForm(RecordingMessages& messages) {
    TMainFormServices services;
    services.messages = &messages;
    services.engine = [] {
        return std::make_unique<TICMP>(std::make_unique<ScriptedEchoService>());
    };
    return std::make_unique<TMainForm>(services);
}

} // namespace

class TestLogViewing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pathReachesOpenerAsOneArgument_data();
    void pathReachesOpenerAsOneArgument();
    void openerMissing();
    void openerExitStatus_data();
    void openerExitStatus();

private:
    QTemporaryDir bin;
    QByteArray originalPath;
};

void TestLogViewing::initTestCase() {
    // The stand-in writes each argument followed by a NUL byte, one file per
    // start, so that blanks, quotes and newlines survive intact.
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    QFile script(opener);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\n"
                 "out=\"$TARVELO_OPENER_LOG/$(date +%s%N)-$$\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                 "mv \"$out.tmp\" \"$out\"\n"
                 "echo $$ > \"$TARVELO_OPENER_LOG/pid-$$\"\n"
                 "exit ${TARVELO_OPENER_STATUS:-0}\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    originalPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + originalPath);
}

void TestLogViewing::pathReachesOpenerAsOneArgument_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("argument"); // what the opener must receive; {} = the full path
    QTest::newRow("plain") << "Tarvelo.TXT"
                           << "{}";
    QTest::newRow("blanks") << "my log file.TXT"
                            << "{}";
    QTest::newRow("shell characters") << "a;b $(touch pwned) `id` 'q' \"d\" &x|y>z.TXT"
                                      << "{}";
    QTest::newRow("leading dash, relative") << "-n"
                                            << "./-n";
}

void TestLogViewing::pathReachesOpenerAsOneArgument() {
    QFETCH(QString, name);
    QFETCH(QString, argument);
    QTemporaryDir logs;
    QTemporaryDir records;
    qputenv("TARVELO_OPENER_LOG", QFile::encodeName(records.path()));
    const QString full = logs.filePath(name);
    {
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    RecordingMessages messages;
    const auto form = ScriptedForm(messages);
    // A relative name is taken from the current folder.
    const bool relative = argument != QStringLiteral("{}");
    const QString before = QDir::currentPath();
    if (relative)
        QDir::setCurrent(logs.path());
    form->LogFileName->setText(relative ? name : full);
    form->ViewLog->click();
    form->ViewLog->click();
    QDir::setCurrent(before);
    QVERIFY(messages.Shown.isEmpty());

    QDir dir(records.path());
    QTRY_COMPARE(dir.entryList({QStringLiteral("1*[0-9]")}, QDir::Files).size(), 2);
    const QString expected = relative ? argument : full;
    for (const QString& record : dir.entryList({QStringLiteral("1*[0-9]")}, QDir::Files)) {
        QFile file(dir.filePath(record));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QFile::encodeName(expected) + QByteArray(1, '\0'));
    }
    QVERIFY(!QFile::exists(QDir::current().filePath(QStringLiteral("pwned"))));
}

void TestLogViewing::openerMissing() {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");
    QTemporaryDir logs;
    const QString full = logs.filePath(QStringLiteral("log.TXT"));
    {
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    RecordingMessages messages;
    const auto form = ScriptedForm(messages);
    form->LogFileName->setText(full);
    form->ViewLog->click();
    qputenv("PATH", path);
    QCOMPARE(messages.Shown, QStringList{"Unable to open the file."});
}

void TestLogViewing::openerExitStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("opened") << 0 << QStringList();
    QTest::newRow("no application for the file (3)")
        << 3 << QStringList{"Unable to open the file."};
    QTest::newRow("the application failed (4)") << 4 << QStringList{"Unable to open the file."};
}

void TestLogViewing::openerExitStatus() {
    QFETCH(int, status);
    QFETCH(QStringList, shown);
    QTemporaryDir logs;
    QTemporaryDir records;
    qputenv("TARVELO_OPENER_LOG", QFile::encodeName(records.path()));
    qputenv("TARVELO_OPENER_STATUS", QByteArray::number(status));
    const QString full = logs.filePath(QStringLiteral("log.TXT"));
    {
        QFile file(full);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    RecordingMessages messages;
    const auto form = ScriptedForm(messages);
    form->LogFileName->setText(full);
    form->ViewLog->click();
    qunsetenv("TARVELO_OPENER_STATUS");
    // The click returns at once; the outcome comes when the opener has ended.
    // Once its process is gone from the system, the window has collected its
    // exit status and said what it had to say.
    QDir dir(records.path());
    QTRY_COMPARE(dir.entryList({QStringLiteral("pid-*")}, QDir::Files).size(), 1);
    const QString pidFile = dir.entryList({QStringLiteral("pid-*")}, QDir::Files).at(0);
    const pid_t pid = static_cast<pid_t>(pidFile.mid(4).toInt());
    QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0 && errno == ESRCH, 20000);
    QCOMPARE(messages.Shown, shown);
}

QTEST_MAIN(TestLogViewing)
#include "tst_logviewing.moc"
