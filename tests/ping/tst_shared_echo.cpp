// One ICMP socket per family shared by many destinations' services, in a
// private network namespace with the kernel's own echo replies off and a
// scripted responder answering instead. Every case runs on the datagram
// socket and on the raw one: answers and errors reach the one request they
// answer, even when several are in flight at once and answers come in another
// order; an answer for another request is never taken; the time-out rules are
// those of a socket of the request's own.

#include "icmp_responder.h"
#include "isolation.h"
#include "namespaces.h"

#include "ping/icmp.h"
#include "ping/icmp_status.h"
#include "ping/ping.h"
#include "ping/shared_echo_posix.h"
#include "ping/shared_ping.h"

#include <QtTest>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <set>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
using Family = IpAddress::Family;
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)
Q_DECLARE_METATYPE(IpAddress::Family)

namespace {

std::vector<ResponderStep> Script(std::initializer_list<std::string> texts) {
    std::vector<ResponderStep> steps;
    for (const std::string& text : texts) {
        ResponderStep step;
        std::string why;
        if (!ParseResponderStep(text, step, why))
            qFatal("bad responder step %s: %s", text.c_str(), why.c_str());
        steps.push_back(step);
    }
    return steps;
}

std::unique_ptr<PosixSharedEchoSocket> OpenShared(Kind kind) {
    auto shared = std::make_unique<PosixSharedEchoSocket>(
        kind == Kind::Datagram ? PosixEchoService::Choice::DatagramOnly
                               : PosixEchoService::Choice::RawOnly);
    if (!shared->is_open() || !shared->is_open6())
        qFatal("no shared ICMP sockets: %s", shared->failure_reason().c_str());
    return shared;
}

IpAddress Address(const char* text) {
    IpAddress a;
    if (!ParseIpv6Address(text, a))
        a = IpAddress::FromV4(inet_addr(text));
    return a;
}

// One request of one service, begun and then collected.
struct Request {
    std::unique_ptr<EchoService> service;
    std::vector<uint8_t> data;
    std::vector<uint8_t> reply;
    uint32_t status = 0;

    bool Begin(const IpAddress& to, uint32_t timeoutMs) {
        data.assign(56, ' ');
        std::copy_n(EchoPayloadText, 45, data.begin());
        reply.assign(data.size() + EchoReplyRecordSize, 0);
        return to.IsV6() ? service->BeginEcho6(to, data.data(), 56, 64, timeoutMs, status)
                         : service->BeginEcho(to.v4, data.data(), 56, 64, timeoutMs, status);
    }
    // Waits for the outcome as the engine would: 1 for an answer, 0 for none.
    int Finish() {
        for (;;) {
            int remainingMs = 0;
            switch (
                service->ContinueEcho(reply.data(), uint32_t(reply.size()), status, remainingMs)) {
            case EchoService::EchoProgress::Answered:
                return 1;
            case EchoService::EchoProgress::Ended:
                return 0;
            case EchoService::EchoProgress::Waiting:
                break;
            }
            pollfd p{service->WaitDescriptor(), POLLIN, 0};
            poll(&p, 1, remainingMs);
        }
    }
    TEchoReply Record() const {
        TEchoReply r;
        std::memcpy(&r, reply.data(), EchoReplyRecordSize);
        return r;
    }
};

void AddRows(bool withV6 = true) {
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    for (Family family : {Family::V4, Family::V6}) {
        if (family == Family::V6 && !withV6)
            continue;
        for (Kind kind : {Kind::Datagram, Kind::Raw})
            QTest::addRow("%s, %s", family == Family::V6 ? "IPv6" : "IPv4",
                          kind == Kind::Datagram ? "datagram" : "raw")
                << family << kind;
    }
}

} // namespace

class TestSharedEcho : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void answersFindTheirRequests_data() { AddRows(); }
    void answersFindTheirRequests();
    void errorReachesItsRequestOnly_data() { AddRows(); }
    void errorReachesItsRequestOnly();
    void answerForAnotherRequestIsNotTaken_data() { AddRows(false); }
    void answerForAnotherRequestIsNotTaken();
    void timeOutRules_data() { AddRows(); }
    void timeOutRules();
    void componentsOnTheEventLoop_data() { AddRows(); }
    void componentsOnTheEventLoop();

private:
    IcmpResponder* responder = nullptr;
    IcmpResponder* responder6 = nullptr;
    IcmpResponder* ResponderFor(Family family) {
        return family == Family::V6 ? responder6 : responder;
    }
};

void TestSharedEcho::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
}

void TestSharedEcho::init() {
    responder = new IcmpResponder;
    responder6 = new IcmpResponder(Family::V6);
    std::string why;
    QVERIFY2(responder->Start(why), why.c_str());
    QVERIFY2(responder6->Start(why), why.c_str());
}

void TestSharedEcho::cleanup() {
    delete responder;
    delete responder6;
    responder = nullptr;
    responder6 = nullptr;
}

// Three requests in flight at once, answered in the reverse order (IPv4 to
// three addresses, IPv6 all to ::1, told apart by sequence alone): each gets
// the answer made for it (its TTL shows which), after its hold at least.
void TestSharedEcho::answersFindTheirRequests() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    ResponderFor(family)->SetScript(
        Script({"reply/hold=120/ttl=11", "reply/hold=60/ttl=22", "reply/ttl=33"}));
    auto shared = OpenShared(kind);
    const char* const v4[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    Request requests[3];
    for (int i = 0; i < 3; ++i) {
        requests[i].service = shared->NewService();
        QVERIFY(requests[i].Begin(Address(family == Family::V6 ? "::1" : v4[i]), 2000));
    }
    QCOMPARE(shared->SequencesHeld(family == Family::V6), size_t(3));
    const int ttls[] = {11, 22, 33};
    const int holds[] = {120, 60, 0};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(requests[i].Finish(), 1);
        const TEchoReply r = requests[i].Record();
        QCOMPARE(r.Status, 0u);
        QCOMPARE(int(r.Options.Ttl), ttls[i]);
        QCOMPARE(int(r.DataSize), 56);
        QVERIFY2(int(r.RoundTripTime) >= holds[i], qPrintable(QString::number(r.RoundTripTime)));
        QVERIFY(requests[i].service->LastRoundTripMicroseconds() >= holds[i] * 1000);
        if (family == Family::V4)
            QCOMPARE(r.Address, inet_addr(v4[i]));
        else
            QCOMPARE(
                QString::fromStdString(FormatIpAddress(requests[i].service->LastReplyAddress())),
                QString("::1"));
    }
    // One identifier, a sequence of its own for each request.
    const auto seen = ResponderFor(family)->Requests();
    QCOMPARE(seen.size(), size_t(3));
    std::set<uint16_t> sequences;
    for (const ResponderRequest& r : seen) {
        sequences.insert(r.sequence);
        QCOMPARE(r.identifier, seen[0].identifier);
    }
    QCOMPARE(sequences.size(), size_t(3));
}

// An error that quotes one request ends that one alone; a request sent
// while the error waits unread on the socket (where the kernel would fail the
// next send with it) is sent all the same and gets its reply.
void TestSharedEcho::errorReachesItsRequestOnly() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    const bool v6 = family == Family::V6;
    ResponderFor(family)->SetScript(
        Script({v6 ? "unreach=3/from=2001:db8::9" : "unreach=1/from=127.0.0.9", "reply"}));
    auto shared = OpenShared(kind);
    Request failing;
    Request answered;
    failing.service = shared->NewService();
    answered.service = shared->NewService();
    QVERIFY(failing.Begin(Address(v6 ? "::1" : "127.0.0.1"), 2000));
    QVERIFY(ResponderFor(family)->WaitForSent(1, 2000));
    QVERIFY2(answered.Begin(Address(v6 ? "::1" : "127.0.0.2"), 2000),
             qPrintable(QString::number(answered.status)));
    QCOMPARE(answered.Finish(), 1);
    QCOMPARE(answered.status, 0u);
    QCOMPARE(failing.Finish(), 1);
    QCOMPARE(failing.status, uint32_t(IP_DEST_HOST_UNREACHABLE));
    QCOMPARE(QString::fromStdString(FormatIpAddress(failing.service->LastReplyAddress())),
             QString(v6 ? "2001:db8::9" : "127.0.0.9"));
}

// A reply from the first destination carrying the second request's sequence
// answers neither: the second request went elsewhere.
void TestSharedEcho::answerForAnotherRequestIsNotTaken() {
    QFETCH(Kind, kind);
    responder->SetScript(Script({"reply/seq=+1", "silent"}), {});
    auto shared = OpenShared(kind);
    Request first;
    Request second;
    first.service = shared->NewService();
    second.service = shared->NewService();
    QVERIFY(first.Begin(Address("127.0.0.1"), 300));
    QVERIFY(second.Begin(Address("127.0.0.2"), 300));
    QVERIFY(responder->WaitForSent(1, 2000));
    QCOMPARE(second.Finish(), 0);
    QCOMPARE(second.status, uint32_t(IP_REQ_TIMED_OUT));
    QCOMPARE(first.Finish(), 0);
    QCOMPARE(first.status, uint32_t(IP_REQ_TIMED_OUT));
}

// An answer that arrived within the time-out counts although it is read
// only after the time-out; one that arrived after it does not, and its
// request keeps its sequence until the next one is sent, so that no other
// request can take the late answer.
void TestSharedEcho::timeOutRules() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    const bool v6 = family == Family::V6;
    const IpAddress to = Address(v6 ? "::1" : "127.0.0.1");
    ResponderFor(family)->SetScript(Script({"reply", "reply/hold=400"}));
    auto shared = OpenShared(kind);
    Request r;
    r.service = shared->NewService();

    QVERIFY(r.Begin(to, 150));
    QVERIFY(ResponderFor(family)->WaitForSent(1, 2000));
    usleep(300 * 1000); // busy beyond the time-out: nothing is read meanwhile
    QCOMPARE(r.Finish(), 1);
    QCOMPARE(r.status, 0u);

    QVERIFY(r.Begin(to, 150));
    QCOMPARE(r.Finish(), 0);
    QCOMPARE(r.status, uint32_t(IP_REQ_TIMED_OUT));
    QCOMPARE(r.service->LastRoundTripMicroseconds(), int64_t(-1));
    QCOMPARE(shared->SequencesHeld(v6), size_t(1));
    QVERIFY(ResponderFor(family)->WaitForSent(2, 2000));

    // The next request takes another sequence and gives the old one back.
    QVERIFY(r.Begin(to, 1000));
    QCOMPARE(shared->SequencesHeld(v6), size_t(1));
    QCOMPARE(r.Finish(), 1);
    const auto seen = ResponderFor(family)->Requests();
    QCOMPARE(seen.size(), size_t(3));
    QVERIFY(seen[2].sequence != seen[1].sequence);
    r.service->CancelEcho();
    QCOMPARE(shared->SequencesHeld(v6), size_t(0));
    r.service.reset();
}

// Ping components on engines from SharedPingSockets: twenty requests in flight
// at once, each ended by its own answer through the event loop.
void TestSharedEcho::componentsOnTheEventLoop() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    const bool v6 = family == Family::V6;
    // Answers in an order of their own: later requests first.
    std::vector<ResponderStep> steps;
    constexpr int count = 20;
    for (int i = 0; i < count; ++i)
        steps.push_back(Script({"reply/hold=" + std::to_string((count - i) * 5)})[0]);
    ResponderFor(family)->SetScript(steps);
    SharedPingSockets sockets(OpenShared(kind));
    std::vector<std::unique_ptr<TPing>> pings;
    int done = 0;
    int replies = 0;
    for (int i = 0; i < count; ++i) {
        auto ping = std::make_unique<TPing>(nullptr, sockets.NewEngine());
        const QString address =
            v6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.%1").arg(i + 1);
        ping->SetAddress(address);
        ping->SetTimeout(3000);
        ping->OnPingDone = [&, address, p = ping.get()](QObject*, int32_t n) {
            ++done;
            if (n == 1 && p->GetLastReply().Status == 0 && p->GetTargetIP() == address &&
                (v6 || p->GetLastReply().Address == inet_addr(qPrintable(address))))
                ++replies;
        };
        pings.push_back(std::move(ping));
    }
    for (auto& ping : pings)
        ping->StartPing();
    QTRY_COMPARE_WITH_TIMEOUT(done, count, 5000);
    QCOMPARE(replies, count);
}

TARVELO_ISOLATED_TEST_MAIN(TestSharedEcho, QCoreApplication, Isolation::Network)
#include "tst_shared_echo.moc"
