// Start-up without any way to send ICMP: in a private network namespace where
// datagram ICMP sockets are not allowed (a new namespace's ping_group_range
// admits no group) and without CAP_NET_RAW, the real engine cannot be had.
// The program shows one stop box that says what to change, and no window.

#include "app/application.h"
#include "app/startup.h"
#include "fakes/recording_messages.h"
#include "isolation.h"
#include "namespaces.h"

#include <QtTest>

#include <cstdio>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

RecordingMessages* Messages = nullptr;

// Takes CAP_NET_RAW out of this (the only) thread's effective set.
bool DropRawSockets(std::string& why) {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        why = "capget failed";
        return false;
    }
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    if (syscall(SYS_capset, &header, data) != 0) {
        why = "capset failed";
        return false;
    }
    return true;
}

} // namespace

class TestNoHandle : public QObject {
    Q_OBJECT
private slots:
    void startupShowsHintAndNoWindow();
};

void TestNoHandle::startupShowsHintAndNoWindow() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    StartupOptions options;
    options.services.messages = Messages;
    options.skipSplash = true;
    bool shown = false;
    options.afterShow = [&shown](TMainForm&) {
        shown = true;
    };
    auto& app = static_cast<TApplication&>(*QCoreApplication::instance());
    QCOMPARE(RunTarvelo(app, options), 0);
    QVERIFY(!shown);
    const QStringList boxes = Messages->Take();
    QCOMPARE(boxes.size(), 1);
    const QString& box = boxes[0];
    QVERIFY2(box.startsWith(QStringLiteral("error: Unable to get ping handle. ")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("net.ipv4.ping_group_range")), qPrintable(box));
    QVERIFY2(box.contains(QStringLiteral("CAP_NET_RAW")), qPrintable(box));
    QVERIFY(box.endsWith(QLatin1Char('.')) && !box.endsWith(QStringLiteral("..")));
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!w->isVisible());
}

int main(int argc, char** argv) {
    std::string why;
    if (!EnterNetworkNamespace(why))
        NoteIsolationProblem("no private network namespace: " + why);
    else if (unsigned low = 0, high = 0;
             std::sscanf(ReadIpv4Sysctl("ping_group_range").c_str(), "%u %u", &low, &high) != 2 ||
             low <= high)
        NoteIsolationProblem("datagram ICMP sockets are allowed in a new namespace here");
    else if (!DropRawSockets(why))
        NoteIsolationProblem("cannot drop CAP_NET_RAW: " + why);
    RecordingMessages messages;
    Messages = &messages;
    TApplication app(argc, argv, &messages);
    TestNoHandle test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nohandle.moc"
