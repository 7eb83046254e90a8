// Viewing the log through the desktop's opener: the path reaches it as one
// argument, exactly as typed, whatever characters it holds; each click starts
// it anew. A stand-in opener placed first on PATH records its arguments.

#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "monitor/mainform.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// The form receives only a pointer to messages, so callers must declare messages first and keep it
// alive longer than the form. The engine is given as a factory, which wraps a scripted echo
// service so that no real ping is sent.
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
    // The record is written under a .tmp name and then renamed, so a name ending in a digit
    // belongs to a finished record. Nanoseconds plus process id keep two quick starts from sharing
    // a file.
    script.write("#!/bin/sh\n"
                 "out=\"$TARVELO_OPENER_LOG/$(date +%s%N)-$$\"\n"
                 "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                 "mv \"$out.tmp\" \"$out\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    originalPath = qgetenv("PATH");
    // The old entries stay behind the new one because the script itself needs date and mv from
    // them.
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
    // A bare -n would look like an option to the opener, so the expected argument carries a ./
    // prefix.
    QTest::newRow("leading dash, relative") << "-n"
                                            << "./-n";
}

void TestLogViewing::pathReachesOpenerAsOneArgument() {
    QFETCH(QString, name);
    QFETCH(QString, argument);
    QTemporaryDir logs;
    QTemporaryDir records;
    // Set before the clicks because the opener inherits its environment when it is started.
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
    // Restored before the first check, since a failing check leaves the method at once.
    QDir::setCurrent(before);
    QVERIFY(messages.Shown.isEmpty());

    QDir dir(records.path());
    // The opener runs as a separate process, so the two records, one per click, are waited for.
    QTRY_COMPARE(dir.entryList({QStringLiteral("*[0-9]")}, QDir::Files).size(), 2);
    const QString expected = relative ? argument : full;
    for (const QString& record : dir.entryList({QStringLiteral("*[0-9]")}, QDir::Files)) {
        QFile file(dir.filePath(record));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The single trailing NUL proves there was one argument: "./-n" must give exactly five
        // bytes, and a split name would add further NULs.
        QCOMPARE(file.readAll(), QFile::encodeName(expected) + QByteArray(1, '\0'));
    }
    // Had a shell evaluated the "$(touch pwned)" name, this file would now exist in the current
    // folder.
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

QTEST_MAIN(TestLogViewing)
#include "tst_logviewing.moc"
