// Room for many destinations' files: the soft open-file limit raised to the
// hard one, or a refusal that says what to do. Each case runs in a child
// process, because a hard limit, once lowered, cannot be raised again.

#include "headless/descriptor_limit.h"

#include <QTest>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelo;

class TestDescriptorLimit : public QObject {
    Q_OBJECT

private slots:
    void limits_data();
    void limits();
    void estimate();
};

void TestDescriptorLimit::limits_data() {
    QTest::addColumn<int>("soft");
    QTest::addColumn<int>("hard");
    QTest::addColumn<int>("needed");
    QTest::addColumn<bool>("room");
    QTest::addColumn<int>("softAfter");
    QTest::newRow("enough already") << 256 << 512 << 100 << true << 256;
    QTest::newRow("raised to the hard limit") << 64 << 512 << 300 << true << 512;
    QTest::newRow("exactly the hard limit") << 64 << 512 << 512 << true << 512;
    QTest::newRow("beyond the hard limit") << 64 << 512 << 513 << false << 64;
}

void TestDescriptorLimit::limits() {
    QFETCH(int, soft);
    QFETCH(int, hard);
    QFETCH(int, needed);
    QFETCH(bool, room);
    QFETCH(int, softAfter);
    int pipeEnds[2];
    QCOMPARE(pipe(pipeEnds), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // Reports "<room> <soft after>|<why>" through the pipe.
        rlimit limit{static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(3);
        QString why;
        const bool ok = MakeRoomForDescriptors(static_cast<uint64_t>(needed), why);
        getrlimit(RLIMIT_NOFILE, &limit);
        const QByteArray report = QByteArray::number(ok ? 1 : 0) + ' ' +
                                  QByteArray::number(static_cast<qulonglong>(limit.rlim_cur)) +
                                  '|' + why.toUtf8();
        const ssize_t written = write(pipeEnds[1], report.constData(), report.size());
        _exit(written == report.size() ? 0 : 4);
    }
    close(pipeEnds[1]);
    QByteArray report;
    char buffer[512];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, got);
    close(pipeEnds[0]);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    const QList<QByteArray> parts = report.split('|');
    QCOMPARE(parts.value(0),
             QByteArray::number(room ? 1 : 0) + ' ' + QByteArray::number(softAfter));
    if (!room)
        QCOMPARE(QString::fromUtf8(parts.value(1)),
                 QStringLiteral("this needs about 513 open files, but at most 512 are allowed; "
                                "raise the limit (LimitNOFILE= in the systemd unit, or ulimit "
                                "-Hn) or watch fewer destinations"));
}

// What a monitor asks for: more than the usual soft limit of 1,024 for a
// thousand destinations (so it raises it), and 10,000 destinations within a
// hard limit of 20,000 with every metrics connection open.
void TestDescriptorLimit::estimate() {
    QVERIFY(DescriptorsNeeded(1000, 16) > 1024);
    QVERIFY(DescriptorsNeeded(10000, 16) <= 20000);
    QVERIFY(DescriptorsNeeded(10000, 16) > 10000);
}

QTEST_GUILESS_MAIN(TestDescriptorLimit)
#include "tst_descriptor_limit.moc"
