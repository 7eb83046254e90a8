// The packet layer on its own: checksum, request layout and the classification
// of received datagrams, built byte by byte.

#include "ping/icmp_packet.h"

#include <QtTest>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using namespace tarvelo;
using Bytes = std::vector<uint8_t>;
using Mutation = std::function<void(Bytes&)>;
Q_DECLARE_METATYPE(Mutation)
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(tarvelo::PacketVerdict)

namespace {

// Held in network byte order, as inet_addr returns it, so Put32 can copy it into a header
// unchanged.
const uint32_t Target = inet_addr("127.0.0.1");
const uint32_t Router = inet_addr("127.0.0.9");
const uint16_t Id = 0x1234;
const uint16_t Seq = 7;
// Ends in blanks, so the row that appends one more blank yields an answer that differs in length
// only.
const Bytes Data = {'T', 'a', 'r', 'v', 'e', 'l', 'o', ' ', ' ', ' '};

void Put16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Put32(Bytes& b, size_t at, uint32_t raw) {
    std::memcpy(&b[at], &raw, 4);
}

// 0x45 says version 4 and a header of five 4-byte words, 20 bytes without options; the fixed
// offsets in the tables rest on that. The header checksum stays 0, which the classifier must not
// mind: the row for a good reply is built this way and expects to be accepted.
Bytes IpHeader(uint32_t source, uint32_t destination, size_t payload, uint8_t ttl = 64) {
    Bytes h(20, 0);
    h[0] = 0x45;
    Put16(h, 2, static_cast<uint16_t>(20 + payload));
    h[8] = ttl;
    h[9] = IpProtocolIcmp;
    Put32(h, 12, source);
    Put32(h, 16, destination);
    return h;
}

// The field is zeroed first because the sum covers it. The sum runs from `at` to the end of the
// vector, so a change of length must be made before this call, and bytes meant to lie outside the
// message must be added after it.
void FixChecksum(Bytes& icmp, size_t at = 0) {
    Put16(icmp, at + 2, 0);
    Put16(icmp, at + 2, InternetChecksum(icmp.data() + at, icmp.size() - at));
}

Bytes EchoMessage(uint8_t type, uint16_t id, uint16_t seq, const Bytes& data) {
    Bytes m(8, 0);
    m[0] = type;
    Put16(m, 4, id);
    Put16(m, 6, seq);
    m.insert(m.end(), data.begin(), data.end());
    FixChecksum(m);
    return m;
}

// The reply to our request as a raw socket sees it: IP header, ICMP message.
Bytes RawReply() {
    // Offsets the mutations use: IP header 0 to 19, ICMP type 20, code 21, checksum 22, identifier
    // 24, sequence 26, data from 28; 38 bytes in all. The TTL of 61 differs from the default 64,
    // so the test can tell that it was read from this header.
    const Bytes icmp = EchoMessage(IcmpEchoReply, Id, Seq, Data);
    Bytes p = IpHeader(Target, Target, icmp.size(), 61);
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

// An ICMP error from the router that quotes our request's IP header and the
// first `quoted` bytes of its ICMP message.
Bytes RawError(uint8_t type, uint8_t code, size_t quoted = 8) {
    Bytes request = EchoMessage(IcmpEchoRequest, Id, Seq, Data);
    request.resize(std::min(quoted, request.size()));
    // States the length of the whole request, 38, even when only 8 bytes of its ICMP message
    // follow; the classifier must accept that shortfall in a quote. The quoted header starts at 28
    // and the quoted message at 48, which places the protocol at 37, the destination at 44, the
    // identifier at 52 and the sequence at 54.
    Bytes inner = IpHeader(Target, Target, Data.size() + 8);
    inner.insert(inner.end(), request.begin(), request.end());
    Bytes icmp(8, 0);
    icmp[0] = type;
    icmp[1] = code;
    icmp.insert(icmp.end(), inner.begin(), inner.end());
    FixChecksum(icmp);
    Bytes p = IpHeader(Router, Target, icmp.size());
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

// The expectation only points into Data, which lives as long as the program. Without
// checkIdentifier another identifier is accepted too, for sockets where the kernel has already
// matched it.
EchoExpectation Expect(bool checkIdentifier = true) {
    EchoExpectation e;
    e.destination = Target;
    e.identifier = Id;
    e.checkIdentifier = checkIdentifier;
    e.sequence = Seq;
    e.data = Data.data();
    e.dataSize = Data.size();
    return e;
}

// Re-computes the ICMP checksum of a raw datagram after a change.
void Resum(Bytes& p) {
    FixChecksum(p, 20);
}

} // namespace

class TestIcmpPacket : public QObject {
    Q_OBJECT
private slots:
    void checksum_data();
    void checksum();
    void buildEchoRequest();
    void classifyRaw_data();
    void classifyRaw();
    void classifyDatagram_data();
    void classifyDatagram();
    void everyTruncationIsIgnored();
    void quotedRequestFromErrorQueue_data();
    void quotedRequestFromErrorQueue();
    void arbitraryBytes();
};

void TestIcmpPacket::checksum_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("sum");
    // RFC 1071's example: the folded sum is 0xddf2, so the field holds ~0xddf2.
    QTest::newRow("rfc1071") << QByteArray::fromHex("0001f203f4f5f6f7") << 0x220d;
    // The last byte becomes the high half of a word: 0x0001 + 0xf200 = 0xf201, inverted 0x0dfe.
    QTest::newRow("odd length pads with zero") << QByteArray::fromHex("0001f2") << 0x0dfe;
    // 0xffff + 0xffff + 0x0100 = 0x200fe. The carry is 2, not 1: 0x00fe + 2 = 0x0100, inverted
    // 0xfeff.
    QTest::newRow("carry folds twice") << QByteArray::fromHex("ffffffff01") << 0xfeff;
    QTest::newRow("empty") << QByteArray() << 0xffff;
}

void TestIcmpPacket::checksum() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, sum);
    QCOMPARE(int(InternetChecksum(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                  size_t(bytes.size()))),
             sum);
}

void TestIcmpPacket::buildEchoRequest() {
    // Filled with 0xAA so that a byte the builder leaves untouched shows up. That matters for the
    // checksum field, which must not add leftovers to the sum.
    Bytes out(8 + Data.size(), 0xAA);
    QCOMPARE(BuildEchoRequest(0xBEEF, 0x0102, Data.data(), Data.size(), out.data()),
             8 + Data.size());
    QCOMPARE(int(out[0]), 8);
    QCOMPARE(int(out[1]), 0);
    QCOMPARE(int(out[4]), 0xBE); // network byte order
    QCOMPARE(int(out[5]), 0xEF);
    QCOMPARE(int(out[6]), 0x01);
    QCOMPARE(int(out[7]), 0x02);
    QVERIFY(std::equal(Data.begin(), Data.end(), out.begin() + 8));
    // A message that carries its right checksum sums to all ones, so the inverted result is 0.
    QCOMPARE(int(InternetChecksum(out.data(), out.size())), 0);

    // A null data pointer must be accepted when the size is 0.
    Bytes empty(8, 0xAA);
    QCOMPARE(BuildEchoRequest(1, 2, nullptr, 0, empty.data()), size_t(8));
    QCOMPARE(int(InternetChecksum(empty.data(), empty.size())), 0);
}

void TestIcmpPacket::classifyRaw_data() {
    QTest::addColumn<Mutation>("mutate");
    QTest::addColumn<bool>("checkIdentifier");
    QTest::addColumn<PacketVerdict>("verdict");
    // Each mutation starts from a fresh reply. The closures run later, in classifyRaw, when this
    // function has returned, so they must hold what they need by value.
    const auto reply = [](Mutation m) {
        return Mutation([m](Bytes& p) {
            p = RawReply();
            m(p);
        });
    };
    const auto error = [](uint8_t type, uint8_t code, size_t quoted, Mutation m) {
        return Mutation([=](Bytes& p) {
            p = RawError(type, code, quoted);
            m(p);
        });
    };
    const Mutation none = [](Bytes&) {
    };
    const auto ignore = PacketVerdict::Ignore;

    QTest::newRow("our reply") << reply(none) << true << PacketVerdict::EchoReply;
    // The checksum is not renewed: the extra byte lies past the IP length, and the classifier must
    // stop there or the sum would fail.
    QTest::newRow("trailing bytes past the IP length")
        << reply([](Bytes& p) { p.push_back(0xEE); }) << true << PacketVerdict::EchoReply;
    QTest::newRow("other identifier") << reply([](Bytes& p) {
        Put16(p, 24, Id + 1);
        Resum(p);
    }) << true << ignore;
    QTest::newRow("other identifier, kernel owns it") << reply([](Bytes& p) {
        Put16(p, 24, Id + 1);
        Resum(p);
    }) << false << PacketVerdict::EchoReply;
    QTest::newRow("other sequence") << reply([](Bytes& p) {
        Put16(p, 26, Seq + 1);
        Resum(p);
    }) << true << ignore;
    // No Resum here, as the ICMP checksum does not cover the IP header.
    QTest::newRow("other sender") << reply([](Bytes& p) { Put32(p, 12, Router); }) << true
                                  << ignore;
    QTest::newRow("bad checksum") << reply([](Bytes& p) { p[22] ^= 0x01; }) << true << ignore;
    QTest::newRow("echo code not 0") << reply([](Bytes& p) {
        p[21] = 1;
        Resum(p);
    }) << true << ignore;
    // Turns the T into t. The checksum is made right again, so only the comparison of the data can
    // reject it.
    QTest::newRow("one data byte changed") << reply([](Bytes& p) {
        p[28] ^= 0x20;
        Resum(p);
    }) << true << ignore;
    QTest::newRow("one data byte short") << reply([](Bytes& p) {
        p.pop_back();
        Put16(p, 2, uint16_t(p.size()));
        Resum(p);
    }) << true << ignore;
    QTest::newRow("one data byte long") << reply([](Bytes& p) {
        p.push_back(' ');
        Put16(p, 2, uint16_t(p.size()));
        Resum(p);
    }) << true << ignore;
    // Identifier, sequence and data are all ours here, so the type alone tells the request from
    // its reply.
    QTest::newRow("our own request on loopback") << reply([](Bytes& p) {
        p[20] = IcmpEchoRequest;
        Resum(p);
    }) << true << ignore;
    QTest::newRow("IP length beyond the datagram")
        << reply([](Bytes& p) { Put16(p, 2, uint16_t(p.size() + 1)); }) << true << ignore;
    QTest::newRow("IP length inside the header")
        << reply([](Bytes& p) { Put16(p, 2, 19); }) << true << ignore;
    QTest::newRow("not IPv4") << reply([](Bytes& p) { p[0] = 0x65; }) << true << ignore;
    QTest::newRow("header length below 20")
        << reply([](Bytes& p) { p[0] = 0x44; }) << true << ignore;
    // 0x4F claims 60 header bytes. The IP length is set to 50 to agree with the buffer, so the
    // header length is what must give the packet away.
    QTest::newRow("header length past the end") << reply([](Bytes& p) {
        p[0] = 0x4F;
        p.resize(50);
        Put16(p, 2, 50);
    }) << true << ignore;
    QTest::newRow("not ICMP") << reply([](Bytes& p) { p[9] = 17; }) << true << ignore;

    QTest::newRow("host unreachable quoting 8 bytes")
        << error(IcmpDestUnreachable, 1, 8, none) << true << PacketVerdict::IcmpError;
    QTest::newRow("time exceeded quoting everything")
        << error(IcmpTimeExceeded, 0, 64, none) << true << PacketVerdict::IcmpError;
    QTest::newRow("source quench")
        << error(IcmpSourceQuench, 0, 8, none) << true << PacketVerdict::IcmpError;
    QTest::newRow("parameter problem")
        << error(IcmpParameterProblem, 0, 8, none) << true << PacketVerdict::IcmpError;
    QTest::newRow("redirect is no answer") << error(5, 1, 8, none) << true << ignore;
    // Seven bytes end in the middle of the sequence number, so the quote cannot be matched to our
    // request.
    QTest::newRow("quote shorter than the echo header")
        << error(IcmpDestUnreachable, 1, 7,
                 [](Bytes& p) {
                     Put16(p, 2, uint16_t(p.size()));
                     Resum(p);
                 })
        << true << ignore;
    // Only the outer message is summed again. The quoted request's own checksum no longer fits,
    // but with 8 bytes quoted it could not be verified anyway, so the sequence must be what
    // rejects it.
    QTest::newRow("quote of another request") << error(IcmpDestUnreachable, 1, 8, [](Bytes& p) {
        Put16(p, 54, Seq + 1);
        Resum(p);
    }) << true << ignore;
    QTest::newRow("quote of another identifier") << error(IcmpDestUnreachable, 1, 8, [](Bytes& p) {
        Put16(p, 52, Id + 1);
        Resum(p);
    }) << true << ignore;
    QTest::newRow("quote to another destination") << error(IcmpDestUnreachable, 1, 8, [](Bytes& p) {
        Put32(p, 44, Router);
        Resum(p);
    }) << true << ignore;
    QTest::newRow("quote of a UDP datagram") << error(IcmpDestUnreachable, 3, 8, [](Bytes& p) {
        p[37] = 17;
        Resum(p);
    }) << true << ignore;
    QTest::newRow("quote of a reply, not a request") << error(IcmpDestUnreachable, 1, 8,
                                                              [](Bytes& p) {
                                                                  p[48] = IcmpEchoReply;
                                                                  Resum(p);
                                                              })
                                                     << true << ignore;
    QTest::newRow("error with a bad checksum")
        << error(IcmpDestUnreachable, 1, 8, [](Bytes& p) { p[23] ^= 0x10; }) << true << ignore;
}

void TestIcmpPacket::classifyRaw() {
    QFETCH(Mutation, mutate);
    QFETCH(bool, checkIdentifier);
    QFETCH(PacketVerdict, verdict);
    Bytes p;
    mutate(p);
    // The sender argument is 0 because the address must come from the IP header; the checks of
    // c.source below would fail otherwise.
    const PacketClass c = ClassifyIcmpPacket(p.data(), p.size(), true, 0, Expect(checkIdentifier));
    QCOMPARE(c.verdict, verdict);
    if (verdict == PacketVerdict::EchoReply) {
        QCOMPARE(c.source, Target);
        QCOMPARE(c.ttl, 61);
        QCOMPARE(c.dataOffset, size_t(28));
        QCOMPARE(c.dataSize, Data.size());
    } else if (verdict == PacketVerdict::IcmpError) {
        QCOMPARE(c.source, Router);
        QCOMPARE(int(c.errorType), int(p[20]));
        QCOMPARE(int(c.errorCode), int(p[21]));
    }
}

void TestIcmpPacket::classifyDatagram_data() {
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<uint32_t>("source");
    QTest::addColumn<PacketVerdict>("verdict");
    QTest::newRow("our reply") << int(Id) << int(Seq) << Target << PacketVerdict::EchoReply;
    QTest::newRow("other sequence") << int(Id) << int(Seq + 1) << Target << PacketVerdict::Ignore;
    QTest::newRow("other sender") << int(Id) << int(Seq) << Router << PacketVerdict::Ignore;
    QTest::newRow("other identifier") << int(Id + 1) << int(Seq) << Target << PacketVerdict::Ignore;
}

// A datagram socket hands over the ICMP message without the IP header; the
// sender comes from the socket.
void TestIcmpPacket::classifyDatagram() {
    QFETCH(int, identifier);
    QFETCH(int, sequence);
    QFETCH(uint32_t, source);
    QFETCH(PacketVerdict, verdict);
    const Bytes m = EchoMessage(IcmpEchoReply, uint16_t(identifier), uint16_t(sequence), Data);
    const PacketClass c = ClassifyIcmpPacket(m.data(), m.size(), false, source, Expect());
    QCOMPARE(c.verdict, verdict);
    if (verdict == PacketVerdict::EchoReply) {
        // There is no IP header to read a TTL from, and -1 says so.
        QCOMPARE(c.ttl, -1);
        QCOMPARE(c.dataOffset, size_t(8));
        QCOMPARE(c.dataSize, Data.size());
    }
}

// Every prefix of a good reply or error is ignored, and read within bounds
// (each prefix is copied to a buffer of exactly its length, so the sanitizer
// build would catch a read past it).
void TestIcmpPacket::everyTruncationIsIgnored() {
    // The IP length still states the full 38 or 66 bytes, so every cut is shorter than promised.
    // The error quotes the whole request: losing its last data bytes leaves a quote that would
    // still match ours, yet it must be rejected.
    for (const Bytes& whole : {RawReply(), RawError(IcmpDestUnreachable, 1, 64)}) {
        for (size_t n = 0; n < whole.size(); ++n) {
            const Bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            const PacketClass c = ClassifyIcmpPacket(part.data(), n, true, 0, Expect());
            if (c.verdict != PacketVerdict::Ignore)
                QFAIL(qPrintable(QString("a datagram cut to %1 bytes was accepted").arg(n)));
        }
    }
}

// These quotes have no IP header and start at the ICMP type. Type, identifier and sequence lie in
// the first 8 bytes, which is why 8 are enough and 7 are not.
void TestIcmpPacket::quotedRequestFromErrorQueue_data() {
    QTest::addColumn<Bytes>("quoted");
    QTest::addColumn<bool>("checkIdentifier");
    QTest::addColumn<bool>("ours");
    const Bytes request = EchoMessage(IcmpEchoRequest, Id, Seq, Data);
    QTest::newRow("whole request") << request << true << true;
    QTest::newRow("8 bytes") << Bytes(request.begin(), request.begin() + 8) << true << true;
    QTest::newRow("7 bytes") << Bytes(request.begin(), request.begin() + 7) << true << false;
    QTest::newRow("other sequence")
        << EchoMessage(IcmpEchoRequest, Id, Seq + 1, Data) << true << false;
    QTest::newRow("other identifier")
        << EchoMessage(IcmpEchoRequest, Id + 1, Seq, Data) << true << false;
    QTest::newRow("other identifier, kernel owns it")
        << EchoMessage(IcmpEchoRequest, Id + 1, Seq, Data) << false << true;
    QTest::newRow("not a request") << EchoMessage(IcmpEchoReply, Id, Seq, Data) << true << false;
}

void TestIcmpPacket::quotedRequestFromErrorQueue() {
    QFETCH(Bytes, quoted);
    QFETCH(bool, checkIdentifier);
    QFETCH(bool, ours);
    QCOMPARE(QuotesEchoRequest(quoted.data(), quoted.size(), Expect(checkIdentifier)), ours);
}

// Random datagrams, and good ones with random bytes changed, never crash the
// classifier nor pass as an answer by chance.
void TestIcmpPacket::arbitraryBytes() {
    // The fixed seed makes a failing round come back in every run.
    std::mt19937 random(20240601);
    const Bytes reply = RawReply();
    for (int round = 0; round < 20000; ++round) {
        Bytes p;
        if (round % 2 == 0) {
            p.resize(random() % 120);
            for (uint8_t& b : p)
                b = uint8_t(random());
        } else {
            p = reply;
            // The mask is 1 to 255, never 0, so the byte really changes.
            p[random() % p.size()] ^= uint8_t(1 + random() % 255);
        }
        // Of each four rounds the first two are read with an IP header and the last two without,
        // so random and altered datagrams both go through both ways.
        const PacketClass c =
            ClassifyIcmpPacket(p.data(), p.size(), round % 4 < 2, Target, Expect());
        // Altered replies are left out of this check because some are still good answers, for
        // example when only the TTL changed.
        if (c.verdict == PacketVerdict::EchoReply && p != reply && round % 2 == 0)
            QFAIL("random bytes passed as our reply");
        // Must hold for ignored datagrams too, so the result never describes a range outside the
        // buffer.
        QVERIFY(c.dataOffset + c.dataSize <= p.size());
    }
}

QTEST_APPLESS_MAIN(TestIcmpPacket)
#include "tst_icmp_packet.moc"
