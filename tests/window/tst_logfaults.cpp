// The log file when the file system says no: a log that cannot be deleted, a
// read-only log in append mode, a disk that fills up during a test. Runs in a
// private mount namespace of its own, so its mounts vanish with the process.

#include "form_fixture.h"
#include "isolation.h"
#include "namespaces.h"
#include "tests/common/files.h"

#include <QCheckBox>
#include <QtTest>

#include <sys/mount.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestLogFaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void undeletableLogRefusesStart();
    void readOnlyLogInAppendMode();
    void fullDiskDuringTest();
    void folderVanishesDuringTest();
};

void TestLogFaults::init() {
    TARVELO_SKIP_UNLESS_ISOLATED();
}

void TestLogFaults::undeletableLogRefusesStart() {
    FormFixture f;
    const QByteArray old("an earlier record\r\n");
    WriteAll(f.logPath, old);
    // A file that is a mount point cannot be removed (EBUSY), as a log held
    // open by another program cannot be on some systems.
    const QByteArray path = QFile::encodeName(f.logPath);
    QVERIFY2(::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0,
             strerror(errno));
    f.StartStop();
    QCOMPARE(f.messages.Take(), QStringList{"Unable to delete existing log. (File open?)"});
    QVERIFY(!f.form->IsLogOpen());
    QCOMPARE(f.form->StartStop->text(), QStringLiteral("Start"));
    QCOMPARE(ReadAll(f.logPath), old);
    ::umount(path.constData());
}

void TestLogFaults::readOnlyLogInAppendMode() {
    FormFixture f;
    const QString folder = f.dir.filePath(QStringLiteral("ro"));
    QVERIFY(QDir().mkdir(folder));
    const QString log = folder + QStringLiteral("/log.TXT");
    const QByteArray old("kept as it is\r\n");
    WriteAll(log, old);
    const QByteArray dir = QFile::encodeName(folder);
    QVERIFY(::mount(dir.constData(), dir.constData(), nullptr, MS_BIND, nullptr) == 0);
    QVERIFY2(
        ::mount(nullptr, dir.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0,
        strerror(errno));
    f.form->LogFileName->setText(log);
    f.form->AppendResults->setChecked(true);
    f.StartStop();
    QCOMPARE(f.messages.Take(), QStringList{"Unable to create file " + log + "."});
    QVERIFY(!f.form->IsLogOpen());
    QCOMPARE(ReadAll(log), old);
    ::umount(dir.constData());
}

void TestLogFaults::fullDiskDuringTest() {
    FormFixture f;
    const QString folder = f.dir.filePath(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(folder));
    std::string why;
    QVERIFY2(MountTmpfs(QFile::encodeName(folder).toStdString(), 2 * 4096, why), why.c_str());
    // One page for a filler, one page for the log.
    WriteAll(folder + QStringLiteral("/filler"), QByteArray(4096, 'f'));
    const QString log = folder + QStringLiteral("/log.TXT");
    f.form->LogFileName->setText(log);
    f.StartStop();
    QVERIFY(f.form->IsLogOpen());

    // Outages and reconnections until the disk is full, then some more.
    const QString failureLine =
        QStringLiteral("Cannot write to the log file ") + log + QStringLiteral(": ");
    int ticksAfterFailure = 0;
    for (int i = 0; i < 2000 && ticksAfterFailure < 40; ++i) {
        f.Tick(i % 4 == 3 ? EchoOutcome::Reply(2) : EchoOutcome::TimedOut());
        if (f.form->DisplayLines().filter(failureLine).size() == 1)
            ++ticksAfterFailure;
    }
    QCOMPARE(ticksAfterFailure, 40);
    // One line for the first failure, naming the file and the system's reason;
    // the test went on counting.
    const QStringList failures = f.form->DisplayLines().filter(failureLine);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0], failureLine + QString::fromLocal8Bit(strerror(ENOSPC)));
    QVERIFY(f.form->GetPingCount() > 40);
    QVERIFY(f.messages.Shown.isEmpty());

    f.StartStop();
    QVERIFY(!f.form->IsLogOpen());
    const QStringList shown = f.messages.Take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("The log file ") + log +
                                 QStringLiteral(" is incomplete")),
             qPrintable(shown[0]));
    // What did reach the disk is the beginning of the record.
    const QByteArray written = ReadAll(log);
    QVERIFY(written.startsWith("**************  Test Start time: "));
    QVERIFY(written.size() <= 4096);
}

void TestLogFaults::folderVanishesDuringTest() {
    FormFixture f;
    const QString folder = f.dir.filePath(QStringLiteral("gone"));
    QVERIFY(QDir().mkdir(folder));
    const QString log = folder + QStringLiteral("/log.TXT");
    f.form->LogFileName->setText(log);
    f.StartStop();
    f.Tick(EchoOutcome::Reply(1));
    QVERIFY(QDir(folder).removeRecursively());
    for (int i = 0; i < 6; ++i)
        f.Tick(EchoOutcome::TimedOut());
    const QStringList failures = f.form->DisplayLines().filter(QStringLiteral("Cannot write"));
    QCOMPARE(failures,
             QStringList{QStringLiteral("Cannot write to the log file ") + log +
                         QStringLiteral(": ") + QString::fromLocal8Bit(strerror(ENOENT))});
    QCOMPARE(f.form->GetDisconnectCount(), 1);
    f.StartStop();
    const QStringList shown = f.messages.Take();
    QCOMPARE(shown.size(), 1);
    QVERIFY(shown[0].startsWith(QStringLiteral("The log file ") + log +
                                QStringLiteral(" is incomplete")));
}

TARVELO_ISOLATED_TEST_MAIN(TestLogFaults, QApplication, Isolation::Mount)

#include "tst_logfaults.moc"
