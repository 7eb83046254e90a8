// Opening the log: only a regular file is ever written, whatever has been put
// under its name, and the check is made on what was opened.

#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace tarvelo;

// Each row runs in a fresh temporary directory, puts one kind of object under the name "log", and
// checks both the returned pointer and what is on disk afterwards.
class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void openRegularFileForAppend_data();
    void openRegularFileForAppend();
};

// The kinds are matched as plain strings in the test, and one without a branch there, such as
// "missing", leaves the name absent.
void TestFiles::openRegularFileForAppend_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");
    QTest::newRow("missing: created") << "missing" << true;
    QTest::newRow("regular file: appended to") << "file" << true;
    QTest::newRow("link to a file") << "link" << false;
    QTest::newRow("dangling link") << "dangling" << false;
    QTest::newRow("FIFO, nobody reading") << "fifo" << false;
    QTest::newRow("directory") << "directory" << false;
}

void TestFiles::openRegularFileForAppend() {
    QFETCH(QString, kind);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("log"));
    const QString target = dir.filePath(QStringLiteral("target"));
    // For "link" the old content goes to the target. Leaving the block closes the file, so "old\n"
    // is written out before the call under test.
    if (kind == QStringLiteral("file") || kind == QStringLiteral("link")) {
        QFile file(kind == QStringLiteral("file") ? name : target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old\n");
    }
    if (kind == QStringLiteral("link") || kind == QStringLiteral("dangling"))
        QVERIFY(QFile::link(target, name));
    // Opening a FIFO for writing only blocks until a reader comes, unless it is non-blocking, so
    // this row would hang on a plain open.
    if (kind == QStringLiteral("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
    if (kind == QStringLiteral("directory"))
        QVERIFY(QDir().mkdir(name));

    std::FILE* file = OpenRegularFileForAppend(name);
    QCOMPARE(file != nullptr, opens);
    if (file) {
        QCOMPARE(std::fwrite("new\n", 1, 4, file), size_t{4});
        // Closing flushes the stdio buffer; the four bytes may not be in the file before that.
        QCOMPARE(std::fclose(file), 0);
        QFile written(name);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(),
                 kind == QStringLiteral("file") ? QByteArray("old\nnew\n") : QByteArray("new\n"));
    }
    if (kind == QStringLiteral("link")) {
        QFile untouched(target);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), QByteArray("old\n"));
    }
    // A creating open that follows the link would leave an empty target behind, which a null
    // result alone would not show.
    if (kind == QStringLiteral("dangling"))
        QVERIFY(!QFile::exists(target));
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
