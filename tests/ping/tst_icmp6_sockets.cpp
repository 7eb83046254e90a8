// The Linux echo service's ICMPv6 side on real sockets, in a private network
// namespace: lo has ::1 (and 2001:db8::9 for answers from elsewhere), the
// kernel's own echo replies are switched off where a test answers itself, and
// an answerer on a raw ICMPv6 socket sends what each case needs.
//
// Every behaviour is checked on both kinds of socket.

#include "icmp_responder.h"
#include "isolation.h"
#include "namespaces.h"

#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/icmp_packet.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
// Lets a SocketKind travel in a QVariant, which the "kind" column and QFETCH need. It stands
// outside the unnamed namespace because Qt wants this macro at global scope.
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)

namespace {

const char* const Other = "2001:db8::9";

// The struct starts zeroed, so text that inet_pton does not accept comes back as ::. The callers
// here pass fixed literals only.
in6_addr Address6(const char* text) {
    in6_addr a{};
    inet_pton(AF_INET6, text, &a);
    return a;
}

// Asks for one kind of socket with no fallback and then checks what was opened, so a row named for
// one kind cannot quietly run on the other. qFatal ends the whole process, so callers get a
// service with an open ICMPv6 socket or do not return.
std::unique_ptr<PosixEchoService> OpenService(Kind kind) {
    auto service = std::make_unique<PosixEchoService>(kind == Kind::Datagram
                                                          ? PosixEchoService::Choice::DatagramOnly
                                                          : PosixEchoService::Choice::RawOnly);
    if (!service->is_open6())
        qFatal("no ICMPv6 socket: %s", service->failure_reason6().c_str());
    if (service->kind6() != kind)
        qFatal("ICMPv6 socket of the wrong kind");
    return service;
}

// The kernel setting says "ignore", so the sense is turned round: on writes "0" and off writes
// "1". The reason for a failed write is dropped; callers see only false.
bool KernelEchoes(bool on) {
    std::string why;
    return WriteIpv6Sysctl("icmp/echo_ignore_all", on ? "0" : "1", why);
}

// What the answerer sends for each request.
struct Answer {
    uint8_t type = Icmp6EchoReply;
    uint8_t code = 0;
    // For an echo reply the two deltas are added to the request's identifier and sequence. For an
    // error message only zero or non-zero matters: non-zero flips the lowest bit of that field in
    // the quoted request.
    int idDelta = 0;
    int seqDelta = 0;
    // Bytes added to or, when negative, cut from the end of an echo reply. Like changeData, it has
    // no effect on error messages.
    int lengthDelta = 0;
    bool changeData = false;
    bool fromOther = false; // from 2001:db8::9 instead of ::1
    int hops = 64;
};

struct SeenRequest {
    uint16_t identifier = 0;
    uint16_t sequence = 0;
    // Stays -1 when the request arrived without a hop limit control message.
    int hops = -1;
    std::vector<uint8_t> data;
};

// Answers echo requests that reach ::1 from a raw ICMPv6 socket, by a fixed
// list of answers per request. The kernel computes every checksum.
class Answerer {
public:
    explicit Answerer(std::vector<Answer> answers) : Answers(std::move(answers)) {}
    // The order matters: Stop makes Run leave its loop, the join waits for that, and only then are
    // the descriptors closed, since the thread polls and sends on them until it ends. If Start
    // failed there is no thread to join, but a socket that did open is still closed here.
    ~Answerer() {
        Stop = true;
        if (Thread.joinable())
            Thread.join();
        for (int fd : {Fd, OtherFd})
            if (fd >= 0)
                close(fd);
    }

    // Opens both sockets and sets their filters before the thread starts, so Run never sees a
    // half-prepared socket. Returns false with no thread running if either address cannot be
    // bound, as happens for the second one when initTestCase has not added it to lo.
    bool Start() {
        Fd = OpenBound("::1");
        OtherFd = OpenBound(Other);
        if (Fd < 0 || OtherFd < 0)
            return false;
        icmp6_filter filter;
        // Block everything, then let echo requests through. On loopback the answerer's own replies
        // and errors come back to the same address, and without the filter they would land in this
        // socket's queue too.
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(Icmp6EchoRequest, &filter);
        setsockopt(Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        const int on = 1;
        // A raw ICMPv6 socket delivers no IPv6 header, so the hop limit has to be asked for as a
        // control message, which Run then reads.
        setsockopt(Fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on);
        // The second socket only sends. Blocking every type keeps messages that nobody reads from
        // piling up in its queue.
        ICMP6_FILTER_SETBLOCKALL(&filter);
        setsockopt(OtherFd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        Thread = std::thread([this] { Run(); });
        return true;
    }

    // Returns a copy made under the lock, because the thread may append while the test looks at
    // the result.
    std::vector<SeenRequest> Requests() {
        std::lock_guard<std::mutex> lock(Mutex);
        return Seen;
    }

private:
    // Binding does two jobs: the socket receives only what is addressed to that address, and what
    // it sends carries it as the source. That is how fromOther changes the sender. Returns -1 on
    // failure, with nothing left open.
    static int OpenBound(const char* address) {
        const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = Address6(address);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    void Run() {
        // Larger than the 65535 bytes an ordinary IPv6 payload can hold, so no request is cut
        // short.
        std::vector<uint8_t> buffer(70000);
        char control[256];
        while (!Stop) {
            pollfd p{Fd, POLLIN, 0};
            // The 20 ms limit is what lets the loop notice Stop when no request comes; a poll
            // without a limit would hang the destructor's join.
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_in6 from{};
            iovec iov{buffer.data(), buffer.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = recvmsg(Fd, &msg, 0);
            // The data starts at the ICMPv6 header, so the type is byte 0 and no IP header has to
            // be skipped first.
            if (n < ssize_t(IcmpHeaderSize) || buffer[0] != Icmp6EchoRequest)
                continue;
            SeenRequest seen;
            // Both fields are in network byte order: bytes 0x12 0x34 give 0x1234.
            seen.identifier = uint16_t(buffer[4] << 8 | buffer[5]);
            seen.sequence = uint16_t(buffer[6] << 8 | buffer[7]);
            seen.data.assign(buffer.begin() + IcmpHeaderSize, buffer.begin() + n);
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
                    std::memcpy(&seen.hops, CMSG_DATA(c), sizeof seen.hops);
            {
                // The request is recorded before any answer goes out, so a test whose Ping has
                // ended on an answer finds it in Requests(). The lock is released before sending.
                std::lock_guard<std::mutex> lock(Mutex);
                Seen.push_back(seen);
            }
            // Answers go out in list order, which the row "bogus reply, then the reply" depends
            // on.
            for (const Answer& a : Answers)
                Send(a, from, buffer.data(), size_t(n));
        }
    }

    void Send(const Answer& a, const sockaddr_in6& to, const uint8_t* request, size_t size) {
        std::vector<uint8_t> out;
        if (a.type == Icmp6EchoReply) {
            // Starting from a copy of the request echoes identifier, sequence and data, so an
            // Answer with default values is a correct reply. The copied checksum does not matter,
            // as the kernel writes its own.
            out.assign(request, request + size);
            out[0] = Icmp6EchoReply;
            // The cast wraps at 16 bits: a sequence of 1 with a delta of -3 becomes 65534.
            const uint16_t id = uint16_t((request[4] << 8 | request[5]) + a.idDelta);
            const uint16_t seq = uint16_t((request[6] << 8 | request[7]) + a.seqDelta);
            out[4] = uint8_t(id >> 8);
            out[5] = uint8_t(id);
            out[6] = uint8_t(seq >> 8);
            out[7] = uint8_t(seq);
            // With 56 data bytes the message is 64 bytes long: -1 sends 63, and 4 sends 68 with
            // 'x' in the added bytes.
            if (a.lengthDelta < 0)
                out.resize(out.size() - size_t(-a.lengthDelta));
            else
                out.resize(out.size() + size_t(a.lengthDelta), 'x');
            // Flips one bit of the first data byte and leaves the length alone, so only a
            // comparison of the contents can tell this reply from the right one.
            if (a.changeData && out.size() > IcmpHeaderSize)
                out[IcmpHeaderSize] ^= 0x20;
        } else {
            // The error quotes our request's IPv6 header and its message.
            out.assign(IcmpHeaderSize + Ipv6HeaderSize, 0);
            out[0] = a.type;
            out[1] = a.code;
            uint8_t* ip = out.data() + IcmpHeaderSize;
            // Version 6 in the upper four bits. Bytes 4 and 5 hold the payload length, high byte
            // first: a request of 64 bytes gives 0x00 0x40.
            ip[0] = 0x60;
            ip[4] = uint8_t(size >> 8);
            ip[5] = uint8_t(size);
            ip[6] = IpProtocolIcmp6;
            ip[7] = 64;
            // The quoted header is the request's, so its source (offset 8) is the host now being
            // answered and its destination (offset 24) is ::1, the reverse of the direction this
            // error travels.
            std::memcpy(ip + 8, &to.sin6_addr, 16);
            const in6_addr loopback = Address6("::1");
            std::memcpy(ip + 24, &loopback, 16);
            out.insert(out.end(), request, request + size);
            // Offsets 5 and 7 in the quoted message are the low bytes of identifier and sequence.
            // Flipping the lowest bit always gives a different value: 4 becomes 5, and 5 becomes
            // 4.
            if (a.idDelta != 0)
                out[IcmpHeaderSize + Ipv6HeaderSize + 5] ^= 1;
            if (a.seqDelta != 0)
                out[IcmpHeaderSize + Ipv6HeaderSize + 7] ^= 1;
        }
        const int fd = a.fromOther ? OtherFd : Fd;
        // The hop limit is an option of the socket, so it is set before each send; otherwise the
        // value of an earlier answer would stay in force. Loopback does not lower it, so the
        // receiver sees exactly this number.
        setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &a.hops, sizeof a.hops);
        sendto(fd, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::vector<Answer> Answers;
    int Fd = -1;
    int OtherFd = -1;
    // Atomic because the test's thread sets it while the answering thread reads it.
    std::atomic<bool> Stop{false};
    std::thread Thread;
    std::mutex Mutex;
    // Guarded by Mutex; written by Run and copied by Requests.
    std::vector<SeenRequest> Seen;
};

// Kept apart from AddKindRows because tests with more columns add this one first and then build
// their own rows for both kinds.
void AddKindColumn() {
    QTest::addColumn<Kind>("kind");
}

void AddKindRows() {
    QTest::newRow("datagram socket") << Kind::Datagram;
    QTest::newRow("raw socket") << Kind::Raw;
}

} // namespace

// Needed for the column of QVector<Answer> in answers_data.
Q_DECLARE_METATYPE(Answer)

class TestIcmp6Sockets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void loopbackAnswers_data();
    void loopbackAnswers();
    void silentHostTimesOut_data();
    void silentHostTimesOut();
    void unreachableRoute_data();
    void unreachableRoute();
    void answers_data();
    void answers();
    void addressText_data();
    void addressText();
};

// Group 0 is allowed to open datagram ICMP sockets; the setting sits under IPv4 but governs ICMPv6
// ones as well. The second address is added as a /128 so that the rest of 2001:db8::/64 stays
// without a route, which unreachableRoute relies on, and with nodad so that it can be bound at
// once.
void TestIcmp6Sockets::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
    QVERIFY2(RunIp({"-6", "addr", "add", std::string(Other) + "/128", "dev", "lo", "nodad"}, why),
             why.c_str());
}

// Runs before every data row and undoes the KernelEchoes(false) of an earlier one, even one that
// failed halfway.
void TestIcmp6Sockets::init() {
    QVERIFY(KernelEchoes(true));
}

void TestIcmp6Sockets::loopbackAnswers_data() {
    AddKindColumn();
    AddKindRows();
}

// The kernel of the namespace answers ::1: the engine reports the reply with
// the data echoed, the sender, and the address text of the destination.
void TestIcmp6Sockets::loopbackAnswers() {
    QFETCH(Kind, kind);
    TICMP icmp(OpenService(kind));
    QStringList events;
    icmp.OnEchoRequest = [&](TICMP*) {
        events << "request";
    };
    icmp.OnEchoReply = [&](TICMP*, int32_t n) {
        events << "reply " + QString::number(n);
    };
    icmp.SetAddress("::1");
    icmp.SetTimeout(2000);
    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(icmp.Ping(), 1);
    // Two pings show that each raises its own request and reply, in that order, and that the
    // number passed to the reply handler is 1 both times rather than a running total.
    QCOMPARE(events, QStringList({"request", "reply 1", "request", "reply 1"}));
    QCOMPARE(icmp.GetStatusCode(), 0u);
    QCOMPARE(QString::fromStdString(icmp.GetTargetIP()), QString("::1"));
    const TEchoReply r = icmp.GetLastReply();
    QCOMPARE(r.Status, 0u);
    QCOMPARE(int(r.DataSize), 56);
    // 64 is the hop limit Linux gives its packets by default, and loopback leaves it unchanged.
    QCOMPARE(int(r.Options.Ttl), 64);
    QCOMPARE(QString::fromStdString(FormatIpAddress(icmp.GetLastReplyAddress())), QString("::1"));
}

void TestIcmp6Sockets::silentHostTimesOut_data() {
    AddKindColumn();
    AddKindRows();
}

void TestIcmp6Sockets::silentHostTimesOut() {
    QFETCH(Kind, kind);
    QVERIFY(KernelEchoes(false));
    TICMP icmp(OpenService(kind));
    icmp.SetAddress("::1");
    icmp.SetTimeout(300);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(icmp.Ping(), 0);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(icmp.GetStatusCode(), 11010u);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), QString("Request timed out"));
    // Only a lower limit is checked, so a slow machine cannot fail the test, while giving up
    // before the 300 ms are over does.
    QVERIFY2(elapsed >= 300, qPrintable(QString("gave up after %1 ms").arg(elapsed)));
}

void TestIcmp6Sockets::unreachableRoute_data() {
    AddKindColumn();
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");
    for (Kind kind : {Kind::Datagram, Kind::Raw}) {
        const char* name = kind == Kind::Datagram ? "datagram" : "raw";
        QTest::addRow("%s: unreachable route", name)
            << kind << "unreachable"
            << "2001:db8::1" << 11002u << "Destination network unreachable";
        QTest::addRow("%s: prohibit route", name)
            << kind << "prohibit"
            << "2001:db8::1" << 11004u << "Destination protocol unreachable";
        // 2001:db8:1::1 differs in the third group and so lies outside 2001:db8::/64. The route
        // added for this row does not match it, and the lookup finds nothing at all.
        QTest::addRow("%s: no route", name)
            << kind << "unreachable"
            << "2001:db8:1::1" << 11002u << "Destination network unreachable";
    }
}

// A route that refuses the destination, or none at all (only 2001:db8::/64
// has one), fails the request at once, with the status the system library
// gives ("no route", "prohibited"), never after the whole time-out.
void TestIcmp6Sockets::unreachableRoute() {
    QFETCH(Kind, kind);
    QFETCH(QString, route);
    QFETCH(QString, address);
    QFETCH(uint, status);
    QFETCH(QString, text);
    std::string why;
    QVERIFY2(RunIp({"-6", "route", "add", route.toStdString(), "2001:db8::/64"}, why), why.c_str());
    // A failed QCOMPARE returns from the function, so the route is removed by a guard; one left
    // behind would get in the way of the rows that follow.
    auto restore = qScopeGuard([route] {
        std::string ignored;
        RunIp({"-6", "route", "del", route.toStdString(), "2001:db8::/64"}, ignored);
    });
    TICMP icmp(OpenService(kind));
    icmp.SetAddress(address.toStdString());
    icmp.SetTimeout(3000);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(icmp.Ping(), 0);
    // Half of the 3000 ms time-out: generous for a refused send, yet impossible to meet by waiting
    // the time-out out.
    QVERIFY2(timer.elapsed() < 1500, "the refused send was not reported at once");
    QCOMPARE(icmp.GetStatusCode(), status);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), text);
}

void TestIcmp6Sockets::answers_data() {
    AddKindColumn();
    QTest::addColumn<QVector<Answer>>("sent");
    QTest::addColumn<int>("replies");
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<int>("hops");
    // Errors come from the second address by default, as from a router on the way, so the sender
    // column shows that the reporting host is given and not the destination.
    auto answer = [](uint8_t type, uint8_t code, bool fromOther = true) {
        Answer a;
        a.type = type;
        a.code = code;
        a.fromOther = fromOther;
        return a;
    };
    Answer hops33;
    hops33.hops = 33;
    Answer wrongId;
    wrongId.idDelta = 1;
    Answer wrongSeq;
    wrongSeq.seqDelta = -3;
    Answer shorter;
    shorter.lengthDelta = -1;
    Answer longer;
    longer.lengthDelta = 4;
    Answer changed;
    changed.changeData = true;
    Answer elsewhere;
    elsewhere.fromOther = true;
    Answer errorWrongSeq = answer(Icmp6DestUnreachable, 3);
    errorWrongSeq.seqDelta = 1;
    // An ICMPv6 error counts as a reply too: replies is 1 and the status tells what went wrong.
    // Rows with 0 replies expect status 11010 and an empty sender, and their hops value of -1 is
    // not compared.
    const struct {
        const char* name;
        QVector<Answer> sent;
        int replies;
        uint status;
        const char* sender;
        int hops;
    } rows[] = {
        {"reply, hop limit 33", {hops33}, 1, 0, "::1", 33},
        {"wrong identifier", {wrongId}, 0, 11010, "", -1},
        {"wrong sequence", {wrongSeq}, 0, 11010, "", -1},
        {"data one byte short", {shorter}, 0, 11010, "", -1},
        {"data four bytes long", {longer}, 0, 11010, "", -1},
        {"data changed", {changed}, 0, 11010, "", -1},
        {"reply from another address", {elsewhere}, 0, 11010, "", -1},
        {"bogus reply, then the reply", {wrongSeq, Answer{}}, 1, 0, "::1", 64},
        {"no route", {answer(Icmp6DestUnreachable, 0)}, 1, 11002, Other, 64},
        {"prohibited", {answer(Icmp6DestUnreachable, 1)}, 1, 11004, Other, 64},
        {"beyond scope", {answer(Icmp6DestUnreachable, 2)}, 1, 11045, Other, 64},
        {"address unreachable", {answer(Icmp6DestUnreachable, 3)}, 1, 11003, Other, 64},
        {"port unreachable", {answer(Icmp6DestUnreachable, 4)}, 1, 11005, Other, 64},
        {"packet too big", {answer(Icmp6PacketTooBig, 0)}, 1, 11009, Other, 64},
        {"hop limit exceeded", {answer(Icmp6TimeExceeded, 0)}, 1, 11013, Other, 64},
        {"parameter problem", {answer(Icmp6ParameterProblem, 0)}, 1, 11015, Other, 64},
        {"error from the destination",
         {answer(Icmp6DestUnreachable, 3, false)},
         1,
         11003,
         "::1",
         64},
        {"error quoting another request", {errorWrongSeq}, 0, 11010, "", -1},
    };
    for (const auto& r : rows) {
        for (Kind kind : {Kind::Datagram, Kind::Raw})
            QTest::addRow("%s: %s", kind == Kind::Datagram ? "datagram" : "raw", r.name)
                << kind << r.sent << r.replies << r.status << QString(r.sender) << r.hops;
    }
}

// What counts as an answer: the reply to this very request from the
// destination, or an ICMPv6 error that quotes it (mapped to the system
// library's status); anything else is ignored until the time-out.
void TestIcmp6Sockets::answers() {
    QFETCH(Kind, kind);
    QFETCH(QVector<Answer>, sent);
    QFETCH(int, replies);
    QFETCH(uint, status);
    QFETCH(QString, sender);
    QFETCH(int, hops);
    // The kernel has to be silent before the ping; otherwise its own correct reply would arrive
    // next to the answerer's and the rows with wrong replies would succeed.
    QVERIFY(KernelEchoes(false));
    Answerer answerer(std::vector<Answer>(sent.begin(), sent.end()));
    QVERIFY(answerer.Start());
    TICMP icmp(OpenService(kind));
    icmp.SetAddress("::1");
    // A row that expects an answer returns as soon as it comes, so 2000 ms is only slack. The
    // others always wait the full time, which is therefore kept short.
    icmp.SetTimeout(replies != 0 ? 2000 : 300);
    // Unlike the usual 64, so finding 7 in the recorded request shows that the setting reached the
    // packet.
    icmp.SetTTL(7);
    QCOMPARE(icmp.Ping(), replies);
    QCOMPARE(icmp.GetStatusCode(), status);
    QCOMPARE(QString::fromStdString(FormatIpAddress(icmp.GetLastReplyAddress())), sender);
    if (replies != 0)
        QCOMPARE(int(icmp.GetLastReply().Options.Ttl), hops);
    const auto requests = answerer.Requests();
    // Exactly one request, so nothing was sent again after a wrong answer. A mismatch returns
    // here, before requests[0] is read from an empty list.
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].hops, 7);
    QCOMPARE(int(requests[0].data.size()), 56);
    // Compares the first 45 of the 56 data bytes; the rest is covered by the size check only.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(requests[0].data.data()), 45),
             QByteArray(EchoPayloadText, 45));
}

void TestIcmp6Sockets::addressText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("formatted");
    QTest::newRow("loopback") << "::1" << true << "::1";
    QTest::newRow("long form") << "2001:0db8:0:0:0:0:0:0001" << true << "2001:db8::1";
    QTest::newRow("zone by name") << "fe80::1%lo" << true << "fe80::1%lo";
    // Relies on lo having index 1, as it does in a fresh network namespace. The index is accepted
    // on input, but the formatted text carries the name.
    QTest::newRow("zone by index") << "fe80::1%1" << true << "fe80::1%lo";
    QTest::newRow("mapped IPv4") << "::ffff:192.0.2.1" << true << "::ffff:192.0.2.1";
    QTest::newRow("dotted IPv4") << "192.0.2.1" << false << "";
    QTest::newRow("name") << "localhost" << false << "";
    QTest::newRow("two double colons") << "2001::db8::1" << false << "";
    QTest::newRow("unknown zone") << "fe80::1%nosuchif" << false << "";
    QTest::newRow("bracketed") << "[::1]" << false << "";
}

void TestIcmp6Sockets::addressText() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, formatted);
    IpAddress address;
    QCOMPARE(ParseIpv6Address(text.toStdString(), address), valid);
    // For text that must be rejected only the return value counts; the empty formatted column is
    // not compared.
    if (valid)
        QCOMPARE(QString::fromStdString(FormatIpAddress(address)), formatted);
}

TARVELO_ISOLATED_TEST_MAIN(TestIcmp6Sockets, NoApplication, Isolation::Network)

#include "tst_icmp6_sockets.moc"
