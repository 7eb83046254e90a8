// The desktop's opener (xdg-open, here a stand-in on PATH) is reaped and its
// outcome reported, whether the kernel gives out a pidfd for it or not. The
// rows without one refuse pidfd_open to this thread through a seccomp filter,
// as an older kernel would; the filter stays for the rest of the process, so
// those rows come last.

#include "support/files.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

using namespace tarvelo;

namespace {

#if defined(__x86_64__)
constexpr unsigned OwnArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned OwnArch = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned OwnArch = AUDIT_ARCH_I386;
#endif

// pidfd_open fails with ENOSYS on this thread (and threads it starts) from
// now on.
bool RefusePidfdOpen(QString& why) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, OwnArch, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    return syscall(SYS_pidfd_open, getpid(), 0) < 0 && errno == ENOSYS;
}

} // namespace

class TestOpener : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void reapedAndReported_data();
    void reapedAndReported();

private:
    QTemporaryDir bin;
    bool pidfdRefused = false;
};

void TestOpener::initTestCase() {
    QFile script(bin.filePath(QStringLiteral("xdg-open")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexit \"$TARVELO_OPENER_STATUS\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + qgetenv("PATH"));
}

void TestOpener::reapedAndReported_data() {
    QTest::addColumn<bool>("pidfd");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("ok");
    QTest::newRow("pidfd, opened") << true << 0 << true;
    QTest::newRow("pidfd, failed") << true << 4 << false;
    QTest::newRow("no pidfd, opened") << false << 0 << true;
    QTest::newRow("no pidfd, failed") << false << 4 << false;
}

void TestOpener::reapedAndReported() {
    QFETCH(bool, pidfd);
    QFETCH(int, status);
    QFETCH(bool, ok);
    if (!pidfd && !pidfdRefused) {
        QString why;
        QVERIFY2(RefusePidfdOpen(why), qPrintable(why));
        pidfdRefused = true;
    }
    qputenv("TARVELO_OPENER_STATUS", QByteArray::number(status));
    QObject context;
    int reports = 0;
    bool reported = false;
    OpenInTextEditor(QStringLiteral("/nonexistent/Tarvelo.TXT"), &context, [&](bool result) {
        ++reports;
        reported = result;
    });
    QTRY_COMPARE_WITH_TIMEOUT(reports, 1, 20000);
    QCOMPARE(reported, ok);
    // No child left, not even a zombie: the opener was reaped.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), pid_t(-1));
    QCOMPARE(errno, ECHILD);
}

QTEST_GUILESS_MAIN(TestOpener)
#include "tst_opener.moc"
