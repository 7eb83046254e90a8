// Late replies through the ping component, in a private network namespace
// with the kernel's own echo replies off and a scripted responder that holds
// a reply past the request's time-out. On a socket of the component's own and
// on a shared one, datagram and raw, IPv4 and IPv6: the request stays without
// a reply, and the late reply is told once with its sequence and round-trip
// time; a reply that comes after the next request was sent is not told.

#include "icmp_responder.h"
#include "isolation.h"
#include "namespaces.h"

#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/ping.h"
#include "ping/shared_echo_posix.h"
#include "ping/shared_ping.h"

#include <QtTest>

#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
using Family = IpAddress::Family;
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)
Q_DECLARE_METATYPE(IpAddress::Family)

namespace {

ResponderStep Step(const std::string& text) {
    ResponderStep step;
    std::string why;
    if (!ParseResponderStep(text, step, why))
        qFatal("bad responder step %s: %s", text.c_str(), why.c_str());
    return step;
}

PosixEchoService::Choice ChoiceOf(Kind kind) {
    return kind == Kind::Datagram ? PosixEchoService::Choice::DatagramOnly
                                  : PosixEchoService::Choice::RawOnly;
}

struct Late {
    uint16_t sequence = 0;
    int64_t rttUs = 0;
};

} // namespace

class TestLateReplies : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lateReplyIsToldOnce_data();
    void lateReplyIsToldOnce();
};

void TestLateReplies::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
}

void TestLateReplies::lateReplyIsToldOnce_data() {
    QTest::addColumn<bool>("shared");
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    for (bool shared : {false, true})
        for (Family family : {Family::V4, Family::V6})
            for (Kind kind : {Kind::Datagram, Kind::Raw})
                QTest::addRow("%s socket, %s, %s", shared ? "shared" : "own",
                              family == Family::V6 ? "IPv6" : "IPv4",
                              kind == Kind::Datagram ? "datagram" : "raw")
                    << shared << family << kind;
}

void TestLateReplies::lateReplyIsToldOnce() {
    QFETCH(bool, shared);
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    IcmpResponder responder(family);
    // 1: late; 2: late, but after request 3 was sent; 3: at once; 4: late,
    // and read only after the time-out has passed.
    responder.SetScript(
        {Step("reply/hold=300"), Step("reply/hold=300"), Step("reply"), Step("reply/hold=150")});
    std::string why;
    QVERIFY2(responder.Start(why), why.c_str());

    std::unique_ptr<SharedPingSockets> sockets;
    std::unique_ptr<TICMP> engine;
    if (shared) {
        auto socket = std::make_unique<PosixSharedEchoSocket>(ChoiceOf(kind));
        QVERIFY(socket->is_open() && socket->is_open6());
        sockets = std::make_unique<SharedPingSockets>(std::move(socket));
        engine = sockets->NewEngine();
    } else {
        auto service = std::make_unique<PosixEchoService>(ChoiceOf(kind));
        QVERIFY(service->is_open() && service->is_open6());
        engine = std::make_unique<TICMP>(std::move(service));
    }
    TPing ping(nullptr, std::move(engine));
    ping.SetAddress(family == Family::V6 ? "::1" : "127.0.0.1");
    ping.SetTimeout(100);
    std::vector<int32_t> done;
    std::vector<Late> late;
    QStringList events;
    bool nextAtOnce = false;
    ping.OnEchoReply = [&](QObject*, TICMP*, int32_t n) {
        events << QString("reply %1").arg(n);
    };
    ping.OnPingDone = [&](QObject*, int32_t n) {
        done.push_back(n);
        events << "done";
        if (nextAtOnce) {
            nextAtOnce = false;
            ping.StartPing();
        }
    };
    ping.OnLateReply = [&](QObject* sender, TICMP* icmp, uint16_t sequence, int64_t rttUs) {
        QCOMPARE(sender, &ping);
        QCOMPARE(icmp, ping.Engine());
        late.push_back({sequence, rttUs});
        events << "late";
    };

    ping.StartPing();
    QTRY_COMPARE_WITH_TIMEOUT(late.size(), size_t(1), 5000);
    QCOMPARE(done, std::vector<int32_t>({0}));
    QCOMPARE(events, QStringList({"reply 0", "done", "late"}));
    const auto seen = responder.Requests();
    QCOMPARE(seen.size(), size_t(1));
    QCOMPARE(late[0].sequence, seen[0].sequence);
    QVERIFY2(late[0].rttUs >= 300000, qPrintable(QString::number(late[0].rttUs)));

    // The second request times out and the third goes at once: the second's
    // reply, held past the third's send, is not told, and does not answer
    // the third.
    nextAtOnce = true;
    ping.StartPing();
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(3), 5000);
    QCOMPARE(done, std::vector<int32_t>({0, 0, 1}));
    QVERIFY(responder.WaitForSent(3, 5000));
    QTest::qWait(100);
    QCOMPARE(late.size(), size_t(1));
    QCOMPARE(ping.GetLastReply().Status, 0u);

    // The thread is busy beyond the time-out and the late reply's arrival:
    // the reply, read while the request still waits, is late all the same.
    events.clear();
    ping.StartPing();
    QVERIFY(responder.WaitForSent(4, 5000));
    usleep(200 * 1000);
    QTRY_COMPARE_WITH_TIMEOUT(late.size(), size_t(2), 5000);
    QCOMPARE(events, QStringList({"reply 0", "done", "late"}));
    QCOMPARE(late[1].sequence, responder.Requests()[3].sequence);
    QVERIFY2(late[1].rttUs >= 150000, qPrintable(QString::number(late[1].rttUs)));
}

TARVELO_ISOLATED_TEST_MAIN(TestLateReplies, QCoreApplication, Isolation::Network)
#include "tst_late_replies.moc"
