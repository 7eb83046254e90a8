// The namespace helpers themselves: one process enters a mount namespace and
// then a network namespace (the user namespace is made once), mounts a small
// tmpfs and changes network settings that only it can see.

#include "namespaces.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

using namespace tarvelo::test;

namespace {

// Filled in by main before the tests run; a test whose namespace was refused skips with the reason
// kept here.
bool InMountNamespace = false;
bool InNetworkNamespace = false;
std::string MountFailure;
std::string NetworkFailure;
std::string Directory;

} // namespace

class TestNamespaces : public QObject {
    Q_OBJECT
private slots:
    void tmpfsRefusesWritesBeyondItsSize();
    void networkSettingsAreOurs();
};

void TestNamespaces::tmpfsRefusesWritesBeyondItsSize() {
    if (!InMountNamespace)
        QSKIP(qPrintable(QString::fromStdString(MountFailure)));
    std::string why;
    QVERIFY2(MountTmpfs(Directory, 64 * 1024, why), why.c_str());
    const std::string path = Directory + "/fill";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(fd >= 0);
    const std::vector<char> block(4096, 'x');
    size_t written = 0;
    int err = 0;
    // Tries 64 blocks of 4096 bytes, 256 KiB in all, against a limit of 64 KiB, so the loop must
    // meet the error long before its end; a full mount takes at most 16 blocks.
    for (int i = 0; i < 64; ++i) {
        const ssize_t n = write(fd, block.data(), block.size());
        if (n < 0) {
            err = errno;
            break;
        }
        written += size_t(n);
    }
    close(fd);
    QCOMPARE(err, ENOSPC);
    QVERIFY(written <= 64 * 1024);
}

void TestNamespaces::networkSettingsAreOurs() {
    if (!InNetworkNamespace)
        QSKIP(qPrintable(QString::fromStdString(NetworkFailure)));
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
    QCOMPARE(ReadIpv4Sysctl("icmp_echo_ignore_all"), std::string("1"));
    QVERIFY2(RunIp({"route", "add", "unreachable", "127.0.0.2"}, why), why.c_str());
    // The same route a second time must be refused because it exists already. This checks that a
    // failing `ip` is reported, with its command line in the reason.
    QVERIFY(!RunIp({"route", "add", "unreachable", "127.0.0.2"}, why));
    QVERIFY2(why.find("ip route add unreachable 127.0.0.2") != std::string::npos, why.c_str());
}

// Both namespaces are entered while the process has a single thread.
int main(int argc, char** argv) {
    // A writable array, since mkdtemp puts the final name in place of the X's.
    char pattern[] = "/tmp/tarvelo-ns-XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        Directory = pattern;
    InMountNamespace = EnterMountNamespace(MountFailure);
    InNetworkNamespace = EnterNetworkNamespace(NetworkFailure);
    TestNamespaces test;
    QTEST_SET_MAIN_SOURCE_PATH
    const int rc = QTest::qExec(&test, argc, argv);
    if (!Directory.empty()) {
        // The mount has to go first, as rmdir fails on a mount point. If nothing was mounted,
        // umount2 fails harmlessly and the plain directory is removed.
        umount2(Directory.c_str(), MNT_DETACH);
        rmdir(Directory.c_str());
    }
    return rc;
}

#include "tst_namespaces.moc"
