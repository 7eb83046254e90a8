// The Linux echo service on real sockets, in a private network namespace that
// the test process enters before anything else: only lo exists there, the
// kernel's own echo replies are switched off and a scripted responder answers
// instead, so every answer, fault and error is under the test's control and
// no packet (nor a DNS query) can leave the machine.
//
// Every behaviour is checked on both kinds of socket: the ICMP datagram socket
// (allowed by net.ipv4.ping_group_range) and the raw socket it falls back to.
// The round-trip time, bogus answers and errors are checked for ICMPv6 to ::1
// as well, against the responder's ICMPv6 side.

#include "counting_service.h"
#include "icmp_responder.h"
#include "isolation.h"
#include "namespaces.h"

#include "ping/echo_service_posix.h"
#include "ping/icmp.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
using Family = IpAddress::Family;
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)
Q_DECLARE_METATYPE(IpAddress::Family)

namespace {

const uint32_t Loopback = inet_addr("127.0.0.1");

IpAddress Loopback6() {
    IpAddress a;
    ParseIpv6Address("::1", a);
    return a;
}

// A step written for IPv4, for the family: its other sender 127.0.0.9
// becomes 2001:db8::9.
std::string ForFamily(std::string text, Family family) {
    const std::string v4 = "127.0.0.9";
    for (size_t at; family == Family::V6 && (at = text.find(v4)) != std::string::npos;)
        text.replace(at, v4.size(), "2001:db8::9");
    return text;
}

// Lets the process's group (0, the only one mapped here) open ICMP datagram
// sockets. A new network namespace starts with them refused ("1 0"), and
// that cannot be written back from inside: gid 1 has no mapping here.
bool AllowDatagramSockets(std::string& why) {
    return WriteIpv4Sysctl("ping_group_range", "0 0", why);
}

bool DatagramSocketsAllowed() {
    const std::string range = ReadIpv4Sysctl("ping_group_range");
    return range == "0\t0";
}

// A service on the given kind of socket.
std::unique_ptr<PosixEchoService> OpenService(Kind kind) {
    std::string why;
    if (kind == Kind::Datagram && !AllowDatagramSockets(why))
        qFatal("%s", why.c_str());
    auto service = std::make_unique<PosixEchoService>(kind == Kind::Datagram
                                                          ? PosixEchoService::Choice::DatagramOnly
                                                          : PosixEchoService::Choice::RawOnly);
    if (!service->is_open())
        qFatal("no ICMP socket: %s", service->failure_reason().c_str());
    return service;
}

// Drops CAP_NET_RAW from this thread's effective set while it lives.
class WithoutRawSockets {
public:
    WithoutRawSockets() {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        ok = syscall(SYS_capget, &header, saved) == 0;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
        ok = ok && syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutRawSockets() {
        if (ok)
            syscall(SYS_capset, &header, saved);
    }
    bool ok = false;

private:
    __user_cap_header_struct header{};
    __user_cap_data_struct saved[2]{};
};

std::vector<ResponderStep> Script(std::initializer_list<const char*> texts) {
    std::vector<ResponderStep> steps;
    for (const char* text : texts) {
        ResponderStep step;
        std::string why;
        if (!ParseResponderStep(text, step, why))
            qFatal("bad responder step %s: %s", text, why.c_str());
        steps.push_back(step);
    }
    return steps;
}

struct Outcome {
    int32_t replies = 0;
    uint32_t status = 0;
    TEchoReply record;
    std::vector<uint8_t> data;
    int64_t elapsedMs = 0;
};

// One request straight through the service, as the engine makes it; to ::1
// for Family::V6.
Outcome Send(PosixEchoService& service, Family family, size_t size, uint32_t timeoutMs) {
    std::vector<uint8_t> request(size, ' ');
    std::copy_n(EchoPayloadText, std::min<size_t>(size, 45), request.begin());
    std::vector<uint8_t> reply(size + EchoReplyRecordSize, 0);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    o.replies =
        int32_t(family == Family::V6
                    ? service.SendEcho6(Loopback6(), request.data(), uint16_t(size), 64,
                                        reply.data(), uint32_t(reply.size()), timeoutMs, o.status)
                    : service.SendEcho(Loopback, request.data(), uint16_t(size), 64, reply.data(),
                                       uint32_t(reply.size()), timeoutMs, o.status));
    o.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    std::memcpy(&o.record, reply.data(), EchoReplyRecordSize);
    o.data.assign(reply.begin() + EchoReplyRecordSize, reply.end());
    return o;
}

Outcome Send(PosixEchoService& service, uint32_t destination, size_t size, uint32_t timeoutMs,
             uint8_t ttl = 64) {
    std::vector<uint8_t> request(size, ' ');
    std::copy_n(EchoPayloadText, std::min<size_t>(size, 45), request.begin());
    std::vector<uint8_t> reply(size + EchoReplyRecordSize, 0);
    Outcome o;
    const auto start = std::chrono::steady_clock::now();
    o.replies =
        int32_t(service.SendEcho(destination, request.data(), uint16_t(size), ttl, reply.data(),
                                 uint32_t(reply.size()), timeoutMs, o.status));
    o.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
    std::memcpy(&o.record, reply.data(), EchoReplyRecordSize);
    o.data.assign(reply.begin() + EchoReplyRecordSize, reply.end());
    return o;
}

void AddKindColumn() {
    QTest::addColumn<Kind>("kind");
}

void AddKindRows() {
    QTest::newRow("datagram socket") << Kind::Datagram;
    QTest::newRow("raw socket") << Kind::Raw;
}

// Both families on both kinds of socket: `row` adds one row per call.
template <typename Row> void ForFamiliesAndKinds(Row row) {
    for (Family family : {Family::V4, Family::V6})
        for (Kind kind : {Kind::Datagram, Kind::Raw})
            row(family, kind,
                QStringLiteral("%1, %2").arg(family == Family::V6 ? "IPv6" : "IPv4",
                                             kind == Kind::Datagram ? "datagram" : "raw"));
}

} // namespace

class TestIcmpSockets : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void socketChoice();
    void requestOnTheWire_data();
    void requestOnTheWire();
    void engineAgainstResponder_data();
    void engineAgainstResponder();
    void silentHostTimesOut_data();
    void silentHostTimesOut();
    void bogusAnswersAreIgnored_data();
    void bogusAnswersAreIgnored();
    void errorsAreClassified_data();
    void errorsAreClassified();
    void roundTripTime_data();
    void roundTripTime();
    void unreachableDestinations_data();
    void unreachableDestinations();
    void kernelRefusals_data();
    void kernelRefusals();
    void unresolvableName();

private:
    IcmpResponder* responder = nullptr;
    IcmpResponder* responder6 = nullptr;
    IcmpResponder* ResponderFor(Family family) {
        return family == Family::V6 ? responder6 : responder;
    }
};

void TestIcmpSockets::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why), why.c_str());
}

void TestIcmpSockets::init() {
    responder = new IcmpResponder;
    responder6 = new IcmpResponder(Family::V6);
    std::string why;
    QVERIFY2(responder->Start(why), why.c_str());
    QVERIFY2(responder6->Start(why), why.c_str());
}

void TestIcmpSockets::cleanup() {
    delete responder;
    delete responder6;
    responder = nullptr;
    responder6 = nullptr;
}

// How the program chooses its socket. Runs first: it needs the namespace's
// initial refusal of datagram sockets, which no later test can bring back.
void TestIcmpSockets::socketChoice() {
    if (DatagramSocketsAllowed())
        QSKIP("datagram sockets were allowed already by an earlier test; run this one first");

    // Refused datagram socket: the raw one instead.
    PosixEchoService fallback;
    QVERIFY(fallback.is_open());
    QCOMPARE(fallback.kind(), Kind::Raw);

    // Neither kind: the engine's words and what to change.
    {
        WithoutRawSockets guard;
        QVERIFY2(guard.ok, "cannot drop CAP_NET_RAW");
        QVERIFY(!PosixEchoService().is_open());
        try {
            OpenSystemEchoService();
            QFAIL("an echo service opened without any permission");
        } catch (const TICMPException& e) {
            const QString message = e.what();
            QVERIFY2(message.startsWith("Unable to get ping handle. "), qPrintable(message));
            QVERIFY2(message.contains("net.ipv4.ping_group_range") &&
                         message.contains("CAP_NET_RAW"),
                     qPrintable(message));
            QVERIFY2(!message.endsWith('.'), "the start-up box adds the final period");
            // One sentence after the engine's words.
            QCOMPARE(message.mid(27).count(". "), 0);
        }
    }

    // Allowed datagram socket: taken first.
    std::string why;
    QVERIFY2(AllowDatagramSockets(why), why.c_str());
    QCOMPARE(PosixEchoService().kind(), Kind::Datagram);
    QVERIFY_THROWS_NO_EXCEPTION(OpenSystemEchoService());
}

void TestIcmpSockets::requestOnTheWire_data() {
    AddKindColumn();
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ttl");
    for (const auto& [size, ttl] : {std::pair{56, 64}, {10, 64}, {0, 64}, {100, 1}, {56, 255}}) {
        QTest::addRow("datagram, %d bytes, ttl %d", size, ttl) << Kind::Datagram << size << ttl;
        QTest::addRow("raw, %d bytes, ttl %d", size, ttl) << Kind::Raw << size << ttl;
    }
}

// What leaves the socket: the engine's data (45 characters, then blanks), the
// TTL asked for, the identifier and a sequence that grows per request.
void TestIcmpSockets::requestOnTheWire() {
    QFETCH(Kind, kind);
    QFETCH(int, size);
    QFETCH(int, ttl);
    CountingService::Counts counts;
    auto owned = OpenService(kind);
    PosixEchoService* service = owned.get();
    TICMP icmp(std::make_unique<CountingService>(std::move(owned), counts));
    icmp.SetAddress("127.0.0.1");
    icmp.SetSize(size);
    icmp.SetTTL(ttl);
    icmp.SetTimeout(1000);
    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(icmp.Ping(), 1);

    const auto requests = responder->Requests();
    QCOMPARE(requests.size(), size_t(2));
    QByteArray expected(size, ' ');
    expected.replace(0, std::min(size, 45), QByteArray(EchoPayloadText, std::min(size, 45)));
    for (const ResponderRequest& r : requests) {
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(r.data.data()), int(r.data.size())),
                 expected);
        QCOMPARE(int(r.ttl), ttl);
        QCOMPARE(r.destination, Loopback);
        QCOMPARE(r.identifier, service->identifier());
    }
    QCOMPARE(uint16_t(requests[1].sequence), uint16_t(requests[0].sequence + 1));
    QCOMPARE(requests[1].sequence, service->last_sequence());
    QCOMPARE(int(icmp.GetLastReply().DataSize), size);
}

void TestIcmpSockets::engineAgainstResponder_data() {
    AddKindColumn();
    AddKindRows();
}

// The engine's view of a plain answer: count, events, record, and the status
// of a request answered after one that timed out.
void TestIcmpSockets::engineAgainstResponder() {
    QFETCH(Kind, kind);
    responder->SetScript(Script({"silent", "reply/ttl=33"}));
    TICMP icmp(OpenService(kind));
    QStringList events;
    icmp.OnEchoRequest = [&](TICMP*) {
        events << "request";
    };
    icmp.OnEchoReply = [&](TICMP*, int32_t n) {
        events << "reply " + QString::number(n);
    };
    icmp.SetAddress("localhost");
    icmp.SetTimeout(300);

    QCOMPARE(icmp.Ping(), 0);
    QCOMPARE(icmp.GetStatusCode(), 11010u);
    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(events, QStringList({"request", "reply 0", "request", "reply 1"}));
    QCOMPARE(icmp.GetStatusCode(), 0u);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), QString("No error"));
    QCOMPARE(QString::fromStdString(icmp.GetTargetIP()), QString("127.0.0.1"));
    const TEchoReply r = icmp.GetLastReply();
    QCOMPARE(r.Address, Loopback);
    QCOMPARE(r.Status, 0u);
    QCOMPARE(int(r.DataSize), 56);
    QCOMPARE(int(r.Options.Ttl), 33);
}

void TestIcmpSockets::silentHostTimesOut_data() {
    AddKindColumn();
    AddKindRows();
}

void TestIcmpSockets::silentHostTimesOut() {
    QFETCH(Kind, kind);
    responder->SetScript({}, {}); // answers nothing
    TICMP icmp(OpenService(kind));
    QStringList events;
    icmp.OnEchoReply = [&](TICMP*, int32_t n) {
        events << "reply " + QString::number(n);
    };
    icmp.SetAddress("127.0.0.1");
    icmp.SetTimeout(300);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(icmp.Ping(), 0);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(events, QStringList({"reply 0"}));
    QCOMPARE(icmp.GetStatusCode(), 11010u);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), QString("Request timed out"));
    QVERIFY2(elapsed >= 300, qPrintable(QString("gave up after %1 ms").arg(elapsed)));
    QVERIFY2(elapsed < 300 + 500, qPrintable(QString("waited %1 ms").arg(elapsed)));
    QCOMPARE(responder->Requests().size(), size_t(1));
}

void TestIcmpSockets::bogusAnswersAreIgnored_data() {
    QTest::addColumn<Family>("family");
    AddKindColumn();
    QTest::addColumn<QString>("bogus");
    const char* variants[] = {
        "reply/id=+1",
        "reply/seq=+1",
        "reply/seq=-1",
        "reply/badsum",
        "reply/len=-1",
        "reply/len=+1",
        "reply/data",
        "reply/from=127.0.0.9",
        "unreach=1/seq=+1",
        "unreach=1/id=+1",
        "timex=0/seq=+1/from=127.0.0.9",
        "unreach=1/badsum",
        // Every fault at once, each in its own packet.
        "reply/id=+1,reply/seq=+1,reply/badsum,reply/len=-1,reply/len=+1,reply/data,"
        "reply/from=127.0.0.9,unreach=1/seq=+1,unreach=1/badsum",
    };
    for (const char* v : variants) {
        ForFamiliesAndKinds([v](Family family, Kind kind, const QString& name) {
            QTest::addRow("%s: %s", qPrintable(name), v)
                << family << kind << QString::fromStdString(ForFamily(v, family));
        });
    }
}

// Bogus answers never count; alone they end in a time-out, and followed by
// the true reply the wait goes on until it comes. An answer that came twice
// does not answer the next request.
void TestIcmpSockets::bogusAnswersAreIgnored() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    QFETCH(QString, bogus);
    const std::string alone = bogus.toStdString();
    const std::string thenReply = alone + ",reply/hold=50";
    IcmpResponder* answerer = ResponderFor(family);
    answerer->SetScript(Script({alone.c_str(), thenReply.c_str(), "reply,reply", "silent"}), {});
    auto service = OpenService(kind);

    const Outcome a = Send(*service, family, 56, 300);
    QCOMPARE(a.replies, 0);
    QCOMPARE(a.status, 11010u);

    const Outcome b = Send(*service, family, 56, 2000);
    QCOMPARE(b.replies, 1);
    QCOMPARE(b.record.Status, 0u);
    QVERIFY2(b.record.RoundTripTime >= 50, "the reply held back is the one that counted");

    // Both copies are out before the next request leaves.
    QCOMPARE(Send(*service, family, 56, 1000).replies, 1);
    const size_t bogusPackets = Script({alone.c_str()})[0].size();
    QVERIFY(answerer->WaitForSent(2 * bogusPackets + 1 + 2, 1000));
    for (const ResponderSent& sent : answerer->Sent())
        QCOMPARE(sent.error, 0);
    const Outcome d = Send(*service, family, 56, 300);
    QCOMPARE(d.replies, 0);
    QCOMPARE(d.status, 11010u);
}

void TestIcmpSockets::errorsAreClassified_data() {
    QTest::addColumn<Family>("family");
    AddKindColumn();
    QTest::addColumn<QString>("answer");
    QTest::addColumn<uint>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sender");
    const struct {
        const char* answer;
        uint status;
        const char* text;
        const char* sender;
    } rows[] = {
        {"unreach=1/from=127.0.0.9", 11003, "Destination host unreachable", "127.0.0.9"},
        {"timex=0/from=127.0.0.9", 11013, "TTL expired in transit", "127.0.0.9"},
        {"unreach=0/from=127.0.0.9", 11002, "Destination network unreachable", "127.0.0.9"},
        {"unreach=13/from=127.0.0.9", 11003, "Destination host unreachable", "127.0.0.9"},
        {"unreach=1", 11003, "Destination host unreachable", "127.0.0.1"},
        {"timex=0", 11013, "TTL expired in transit", "127.0.0.1"},
        {"timex=1/from=127.0.0.9", 11014, "TTL expired in reassembly", "127.0.0.9"},
        {"quench/from=127.0.0.9", 11016, "Source quench", "127.0.0.9"},
        {"param/from=127.0.0.9", 11015, "Parameter problem", "127.0.0.9"},
        {"unreach=1/quote=64/from=127.0.0.9", 11003, "Destination host unreachable", "127.0.0.9"},
        // A bogus reply first changes nothing.
        {"reply/seq=+1,timex=0/from=127.0.0.9/hold=20", 11013, "TTL expired in transit",
         "127.0.0.9"},
    };
    for (const auto& r : rows) {
        for (Kind kind : {Kind::Datagram, Kind::Raw}) {
            QTest::addRow("%s: %s", kind == Kind::Datagram ? "datagram" : "raw", r.answer)
                << Family::V4 << kind << QString(r.answer) << r.status << QString(r.text)
                << QString(r.sender);
        }
    }
    // ICMPv6 errors about a request to ::1 (types 1 to 4 of RFC 4443).
    const struct {
        const char* answer;
        uint status;
        const char* text;
        const char* sender;
    } rows6[] = {
        {"unreach=3/from=2001:db8::9", 11003, "Destination host unreachable", "2001:db8::9"},
        {"unreach=0/from=2001:db8::9", 11002, "Destination network unreachable", "2001:db8::9"},
        {"unreach=4/from=2001:db8::9", 11005, "Destination port unreachable", "2001:db8::9"},
        {"timex=0/from=2001:db8::9", 11013, "TTL expired in transit", "2001:db8::9"},
        {"toobig/from=2001:db8::9", 11009, "Packet too big", "2001:db8::9"},
        {"param/from=2001:db8::9", 11015, "Parameter problem", "2001:db8::9"},
        {"unreach=3", 11003, "Destination host unreachable", "::1"},
        {"unreach=3/quote=64/from=2001:db8::9", 11003, "Destination host unreachable",
         "2001:db8::9"},
        {"reply/seq=+1,timex=0/from=2001:db8::9/hold=20", 11013, "TTL expired in transit",
         "2001:db8::9"},
    };
    for (const auto& r : rows6) {
        for (Kind kind : {Kind::Datagram, Kind::Raw}) {
            QTest::addRow("IPv6, %s: %s", kind == Kind::Datagram ? "datagram" : "raw", r.answer)
                << Family::V6 << kind << QString(r.answer) << r.status << QString(r.text)
                << QString(r.sender);
        }
    }
}

void TestIcmpSockets::errorsAreClassified() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    QFETCH(QString, answer);
    QFETCH(uint, status);
    QFETCH(QString, text);
    QFETCH(QString, sender);
    const std::string step = answer.toStdString();
    ResponderFor(family)->SetScript(Script({step.c_str()}), {});
    TICMP icmp(OpenService(kind));
    int replyEvents = 0;
    int32_t replyCount = -1;
    icmp.OnEchoReply = [&](TICMP*, int32_t n) {
        ++replyEvents;
        replyCount = n;
    };
    icmp.SetAddress(family == Family::V6 ? "::1" : "127.0.0.1");
    icmp.SetTimeout(1000);

    // Linux keeps "time exceeded in reassembly" from the transport layer, so
    // a datagram socket never learns of it: only the raw socket reports it.
    if (kind == Kind::Datagram && status == 11014) {
        icmp.SetTimeout(300);
        QCOMPARE(icmp.Ping(), 0);
        QCOMPARE(icmp.GetStatusCode(), 11010u);
        return;
    }

    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(replyEvents, 1);
    QCOMPARE(replyCount, 1);
    QCOMPARE(icmp.GetLastReply().Status, status);
    QCOMPARE(icmp.GetStatusCode(), status);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), text);
    QCOMPARE(QString::fromStdString(FormatIpAddress(icmp.GetLastReplyAddress())), sender);
    if (family == Family::V4)
        QCOMPARE(icmp.GetLastReply().Address, inet_addr(sender.toLatin1().constData()));
}

void TestIcmpSockets::roundTripTime_data() {
    QTest::addColumn<Family>("family");
    AddKindColumn();
    QTest::addColumn<int>("holdMs");
    for (int hold : {0, 30}) {
        ForFamiliesAndKinds([hold](Family family, Kind kind, const QString& name) {
            QTest::addRow("%s, hold %d ms", qPrintable(name), hold) << family << kind << hold;
        });
    }
}

// The round-trip time covers the responder's hold and is truncated to whole
// milliseconds: an immediate loopback answer reads well under the hold.
void TestIcmpSockets::roundTripTime() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    QFETCH(int, holdMs);
    const std::string step = "reply/hold=" + std::to_string(holdMs);
    IcmpResponder* answerer = ResponderFor(family);
    answerer->SetScript(Script({step.c_str()}), {});
    auto service = OpenService(kind);
    const Outcome o = Send(*service, family, 56, 2000);
    QCOMPARE(o.replies, 1);
    QVERIFY(answerer->WaitForSent(1, 1000));
    const int64_t heldMs = answerer->Sent()[0].holdNs / 1000000;
    QVERIFY2(int64_t(o.record.RoundTripTime) >= heldMs,
             qPrintable(QString("rtt %1 ms, hold %2 ms").arg(o.record.RoundTripTime).arg(heldMs)));
    QVERIFY2(int64_t(o.record.RoundTripTime) <= o.elapsedMs,
             qPrintable(QString("rtt %1 ms, but the call took %2 ms")
                            .arg(o.record.RoundTripTime)
                            .arg(o.elapsedMs)));
    // The echoed data follows the record.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(o.data.data()), 45),
             QByteArray(EchoPayloadText, 45));
}

void TestIcmpSockets::unreachableDestinations_data() {
    AddKindColumn();
    QTest::addColumn<QString>("address");
    QTest::addColumn<uint>("status");
    for (Kind kind : {Kind::Datagram, Kind::Raw}) {
        const char* name = kind == Kind::Datagram ? "datagram" : "raw";
        QTest::addRow("%s: unreachable route", name) << kind << "127.0.0.2" << 11003u;
        QTest::addRow("%s: no route", name) << kind << "127.0.0.3" << 11002u;
    }
}

// In the namespace 127.0.0.0/8 shrinks to 127.0.0.1 alone, 127.0.0.2 gets an
// `unreachable` route and 127.0.0.3 none: the kernel refuses the send at once
// (EHOSTUNREACH, ENETUNREACH) and no packet is made.
void TestIcmpSockets::unreachableDestinations() {
    QFETCH(Kind, kind);
    QFETCH(QString, address);
    QFETCH(uint, status);
    std::string why;
    QVERIFY2(RunIp({"route", "replace", "local", "127.0.0.1", "dev", "lo", "table", "local"}, why),
             why.c_str());
    QVERIFY2(RunIp({"route", "del", "local", "127.0.0.0/8", "dev", "lo", "table", "local"}, why),
             why.c_str());
    QVERIFY2(RunIp({"route", "add", "unreachable", "127.0.0.2"}, why), why.c_str());
    auto restore = qScopeGuard([] {
        std::string ignored;
        RunIp({"route", "del", "unreachable", "127.0.0.2"}, ignored);
        RunIp({"route", "add", "local", "127.0.0.0/8", "dev", "lo", "table", "local"}, ignored);
    });

    TICMP icmp(OpenService(kind));
    QStringList events;
    icmp.OnEchoReply = [&](TICMP*, int32_t n) {
        events << "reply " + QString::number(n);
    };
    icmp.SetAddress(address.toStdString());
    icmp.SetTimeout(3000);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(icmp.Ping(), 0);
    QVERIFY2(timer.elapsed() < 1500, "the refused send was not reported at once");
    QCOMPARE(events, QStringList({"reply 0"}));
    QCOMPARE(icmp.GetStatusCode(), status);
    QCOMPARE(responder->Requests().size(), size_t(0));
}

void TestIcmpSockets::kernelRefusals_data() {
    AddKindColumn();
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("ttl");
    QTest::addColumn<uint>("status");
    for (Kind kind : {Kind::Datagram, Kind::Raw}) {
        const char* name = kind == Kind::Datagram ? "datagram" : "raw";
        // 8 + 65535 bytes of ICMP do not fit in one IPv4 datagram.
        QTest::addRow("%s: largest size", name) << kind << 65535 << 64 << 11009u;
        // No IP datagram can carry a TTL of 0 (a TTL of 256 reaches us so).
        QTest::addRow("%s: ttl 0", name) << kind << 56 << 0 << 11011u;
    }
}

void TestIcmpSockets::kernelRefusals() {
    QFETCH(Kind, kind);
    QFETCH(int, size);
    QFETCH(int, ttl);
    QFETCH(uint, status);
    auto service = OpenService(kind);
    const Outcome o = Send(*service, Loopback, size_t(size), 1000, uint8_t(ttl));
    QCOMPARE(o.replies, 0);
    QCOMPARE(o.status, status);
    QCOMPARE(responder->Requests().size(), size_t(0));
}

// A name the hosts file does not know fails here without any network: the
// two messages, no request, and a new lookup at every Ping.
void TestIcmpSockets::unresolvableName() {
    CountingService::Counts counts;
    TICMP icmp(std::make_unique<CountingService>(OpenService(Kind::Datagram), counts));
    QStringList events;
    icmp.OnDisplay = [&](TICMP*, const std::string& msg) {
        events << QString::fromStdString(msg);
    };
    icmp.OnEchoRequest = [&](TICMP*) {
        events << "request";
    };
    icmp.OnEchoReply = [&](TICMP*, int32_t) {
        events << "reply";
    };
    icmp.SetAddress("tarvelo-test.invalid");
    QCOMPARE(icmp.Ping(), 0);
    QCOMPARE(events,
             QStringList({"Unable to resolve tarvelo-test.invalid", "Invalid host address"}));
    QCOMPARE(icmp.GetStatusCode(), 11018u);
    QCOMPARE(icmp.Ping(), 0);
    QCOMPARE(counts.lookups, 2);
    QCOMPARE(counts.sends, 0);

    uint32_t address = 0;
    uint32_t error = 0;
    QVERIFY(!LookupHostName("tarvelo-test.invalid", address, error));
    QVERIFY2(error >= 11001 && error <= 11004, qPrintable(QString::number(error)));
}

TARVELO_ISOLATED_TEST_MAIN(TestIcmpSockets, NoApplication, Isolation::Network)

#include "tst_icmp_sockets.moc"
