// The classification of received ICMP datagrams, on any bytes, with and
// without an IPv4 header in front, and of ICMPv6 messages as an ICMPv6
// socket hands them over. Besides reading nothing outside the datagram, every
// verdict must be borne out by the bytes, and the verdicts on packets built
// from the input are known in advance: a correct echo reply is taken, the
// same reply with any one byte of its ICMP message changed or cut short is
// not (for ICMPv6, whose checksum the kernel checks, any byte but the
// checksum's), and an ICMP error quoting the request is taken as one.
//
// Input: flags (bit 0: with IP header; bit 1: identifier checked; bit 2: the
// ICMPv6 socket named the destination as the sender), the
// destination (4 bytes as they lie in a packet), identifier and sequence (2
// bytes each, big-endian), the echoed data length (one byte, up to 64), the
// place and pattern of a one-byte change (3 bytes), an error type and code
// (2 bytes), then the datagram to classify. The IPv6 destination is
// 2001:db8:: followed by the four destination bytes.

#include "check.h"

#include "ping/icmp.h"
#include "ping/icmp_packet.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace tarvelo;

namespace {

constexpr size_t HeaderBytes = 15;
constexpr uint8_t ErrorTypes[] = {IcmpDestUnreachable, IcmpSourceQuench, IcmpTimeExceeded,
                                  IcmpParameterProblem};
constexpr uint8_t Error6Types[] = {Icmp6DestUnreachable, Icmp6PacketTooBig, Icmp6TimeExceeded,
                                   Icmp6ParameterProblem};

uint16_t Big16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void PutBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

void SetChecksum(uint8_t* icmp, size_t size) {
    PutBig16(icmp + 2, 0);
    PutBig16(icmp + 2, InternetChecksum(icmp, size));
}

// An IPv4 header (checksum left 0: the classifier does not read it) in front
// of an ICMP message.
std::vector<uint8_t> WithIpHeader(const std::vector<uint8_t>& icmp, uint32_t source,
                                  uint32_t destination, uint8_t ttl) {
    std::vector<uint8_t> p(20, 0);
    p[0] = 0x45;
    PutBig16(&p[2], static_cast<uint16_t>(20 + icmp.size()));
    p[8] = ttl;
    p[9] = IpProtocolIcmp;
    std::memcpy(&p[12], &source, 4);
    std::memcpy(&p[16], &destination, 4);
    p.insert(p.end(), icmp.begin(), icmp.end());
    return p;
}

PacketClass Classify(const std::vector<uint8_t>& bytes, bool withIpHeader, uint32_t source,
                     const EchoExpectation& expected) {
    // A copy of exactly the datagram's size (never null, even when empty), so
    // that any read beyond it is seen.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return ClassifyIcmpPacket(copy.get(), bytes.size(), withIpHeader, source, expected);
}

PacketClass Classify6(const std::vector<uint8_t>& bytes, bool fromDestination,
                      const EchoExpectation& expected) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return ClassifyIcmp6Packet(copy.get(), bytes.size(), fromDestination, expected);
}

// An IPv6 header of an ICMPv6 packet from `source` to `destination`, as an
// error quotes it.
std::vector<uint8_t> Ipv6Header(const uint8_t* source, const uint8_t* destination, size_t payload) {
    std::vector<uint8_t> p(Ipv6HeaderSize, 0);
    p[0] = 0x60;
    PutBig16(&p[4], static_cast<uint16_t>(payload));
    p[6] = IpProtocolIcmp6;
    p[7] = 64;
    std::memcpy(&p[8], source, 16);
    std::memcpy(&p[24], destination, 16);
    return p;
}

// What any ICMPv6 verdict on any bytes must agree with.
void CheckVerdict6(const uint8_t* packet, size_t size, bool fromDestination,
                   const EchoExpectation& expected, const PacketClass& c) {
    FUZZ_CHECK(c.source == 0 && c.ttl == -1);
    switch (c.verdict) {
    case PacketVerdict::Ignore:
        break;
    case PacketVerdict::EchoReply:
        FUZZ_CHECK(fromDestination);
        FUZZ_CHECK(size == IcmpHeaderSize + expected.dataSize);
        FUZZ_CHECK(c.dataOffset == IcmpHeaderSize && c.dataSize == expected.dataSize);
        FUZZ_CHECK(packet[0] == Icmp6EchoReply && packet[1] == 0);
        FUZZ_CHECK(Big16(packet + 6) == expected.sequence);
        FUZZ_CHECK(!expected.checkIdentifier || Big16(packet + 4) == expected.identifier);
        FUZZ_CHECK(c.dataSize == 0 ||
                   std::memcmp(packet + c.dataOffset, expected.data, c.dataSize) == 0);
        break;
    case PacketVerdict::IcmpError: {
        FUZZ_CHECK(c.errorType >= Icmp6DestUnreachable && c.errorType <= Icmp6ParameterProblem);
        FUZZ_CHECK(c.errorType == packet[0] && c.errorCode == packet[1]);
        FUZZ_CHECK(size >= IcmpHeaderSize + Ipv6HeaderSize + IcmpHeaderSize);
        const uint8_t* inner = packet + IcmpHeaderSize;
        FUZZ_CHECK((inner[0] >> 4) == 6 && inner[6] == IpProtocolIcmp6);
        FUZZ_CHECK(std::memcmp(inner + 24, expected.destination6, 16) == 0);
        const uint8_t* quoted = inner + Ipv6HeaderSize;
        FUZZ_CHECK(quoted[0] == Icmp6EchoRequest && Big16(quoted + 6) == expected.sequence);
        break;
    }
    }
}

// What any verdict on any bytes must agree with.
void CheckVerdict(const uint8_t* packet, size_t size, bool withIpHeader, uint32_t source,
                  const EchoExpectation& expected, const PacketClass& c) {
    if (!withIpHeader) {
        FUZZ_CHECK(c.source == source);
        FUZZ_CHECK(c.ttl == -1);
    }
    switch (c.verdict) {
    case PacketVerdict::Ignore:
        break;
    case PacketVerdict::EchoReply: {
        FUZZ_CHECK(c.source == expected.destination);
        FUZZ_CHECK(c.dataOffset >= IcmpHeaderSize);
        FUZZ_CHECK(c.dataOffset + c.dataSize <= size);
        FUZZ_CHECK(c.dataSize == expected.dataSize);
        FUZZ_CHECK(c.dataSize == 0 ||
                   std::memcmp(packet + c.dataOffset, expected.data, c.dataSize) == 0);
        const uint8_t* icmp = packet + c.dataOffset - IcmpHeaderSize;
        FUZZ_CHECK(icmp[0] == IcmpEchoReply && icmp[1] == 0);
        FUZZ_CHECK(InternetChecksum(icmp, IcmpHeaderSize + c.dataSize) == 0);
        FUZZ_CHECK(Big16(icmp + 6) == expected.sequence);
        FUZZ_CHECK(!expected.checkIdentifier || Big16(icmp + 4) == expected.identifier);
        break;
    }
    case PacketVerdict::IcmpError: {
        bool known = false;
        for (uint8_t t : ErrorTypes)
            known = known || t == c.errorType;
        FUZZ_CHECK(known);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < HeaderBytes)
        return 0;
    static uint8_t payload[64];
    std::memset(payload, ' ', sizeof payload);
    std::memcpy(payload, EchoPayloadText, 45);

    const bool withIpHeader = (data[0] & 1) != 0;
    EchoExpectation expected;
    std::memcpy(&expected.destination, data + 1, 4);
    expected.identifier = Big16(data + 5);
    expected.checkIdentifier = (data[0] & 2) != 0;
    expected.sequence = Big16(data + 7);
    expected.dataSize = data[9] % 65;
    expected.data = expected.dataSize != 0 ? payload : nullptr;
    const size_t changeAt = Big16(data + 10);
    const uint8_t changeBits = data[12] != 0 ? data[12] : 1;
    const uint8_t errorType = ErrorTypes[data[13] % 4];
    const uint8_t errorCode = data[14];
    const uint32_t other = expected.destination ^ 0x01000000u;

    // The rest as a datagram, both ways, and as a quoted request.
    const std::vector<uint8_t> rest(data + HeaderBytes, data + size);
    for (bool ip : {false, true}) {
        const PacketClass c = Classify(rest, ip, other, expected);
        CheckVerdict(rest.data(), rest.size(), ip, other, expected, c);
    }
    {
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[rest.size()]);
        if (!rest.empty())
            std::memcpy(copy.get(), rest.data(), rest.size());
        const bool quotes = QuotesEchoRequest(copy.get(), rest.size(), expected);
        FUZZ_CHECK(!quotes || (rest.size() >= IcmpHeaderSize && rest[0] == IcmpEchoRequest &&
                               Big16(&rest[6]) == expected.sequence));
    }

    // The request as the engine sends it, and the reply a correct peer sends.
    std::vector<uint8_t> request(IcmpHeaderSize + expected.dataSize);
    BuildEchoRequest(expected.identifier, expected.sequence, payload, expected.dataSize,
                     request.data());
    FUZZ_CHECK(InternetChecksum(request.data(), request.size()) == 0);
    FUZZ_CHECK(QuotesEchoRequest(request.data(), request.size(), expected));
    std::vector<uint8_t> reply(request);
    reply[0] = IcmpEchoReply;
    SetChecksum(reply.data(), reply.size());
    const std::vector<uint8_t> framed =
        withIpHeader ? WithIpHeader(reply, expected.destination, other, data[12]) : reply;
    const size_t icmpAt = withIpHeader ? 20 : 0;
    const uint32_t sender = withIpHeader ? other : expected.destination;

    const PacketClass good = Classify(framed, withIpHeader, sender, expected);
    FUZZ_CHECK(good.verdict == PacketVerdict::EchoReply);
    FUZZ_CHECK(good.dataOffset == icmpAt + IcmpHeaderSize);
    FUZZ_CHECK(!withIpHeader || good.ttl == data[12]);

    // From anyone else: not ours.
    if (!withIpHeader)
        FUZZ_CHECK(Classify(framed, false, other, expected).verdict == PacketVerdict::Ignore);

    // One byte of the ICMP message changed: the checksum no longer holds.
    std::vector<uint8_t> changed(framed);
    changed[icmpAt + changeAt % reply.size()] ^= changeBits;
    FUZZ_CHECK(Classify(changed, withIpHeader, sender, expected).verdict == PacketVerdict::Ignore);

    // Cut short, keeping whatever the IP header claims.
    std::vector<uint8_t> cut(
        framed.begin(), framed.end() - static_cast<std::ptrdiff_t>(1 + changeAt % reply.size()));
    FUZZ_CHECK(Classify(cut, withIpHeader, sender, expected).verdict == PacketVerdict::Ignore);

    // An ICMP error from a router, quoting the request's IP header and its
    // first 8 bytes.
    std::vector<uint8_t> error(IcmpHeaderSize, 0);
    error[0] = errorType;
    error[1] = errorCode;
    const std::vector<uint8_t> quoted =
        WithIpHeader(std::vector<uint8_t>(request.begin(), request.begin() + IcmpHeaderSize), other,
                     expected.destination, 1);
    error.insert(error.end(), quoted.begin(), quoted.end());
    SetChecksum(error.data(), error.size());
    const std::vector<uint8_t> framedError =
        withIpHeader ? WithIpHeader(error, other, other, 64) : error;
    const PacketClass err = Classify(framedError, withIpHeader, other, expected);
    FUZZ_CHECK(err.verdict == PacketVerdict::IcmpError);
    FUZZ_CHECK(err.errorType == errorType && err.errorCode == errorCode);
    FUZZ_CHECK(err.source == other);

    // ICMPv6: the same bytes as a message an ICMPv6 socket handed over.
    const bool fromDestination = (data[0] & 4) != 0;
    static const uint8_t prefix[12] = {0x20, 0x01, 0x0d, 0xb8};
    std::memcpy(expected.destination6, prefix, 12);
    std::memcpy(expected.destination6 + 12, data + 1, 4);
    uint8_t other6[16];
    std::memcpy(other6, expected.destination6, 16);
    other6[15] ^= 0x01;
    for (bool named : {false, true}) {
        const PacketClass c = Classify6(rest, named, expected);
        CheckVerdict6(rest.data(), rest.size(), named, expected, c);
    }
    {
        const std::unique_ptr<uint8_t[]> copy(new uint8_t[rest.size()]);
        if (!rest.empty())
            std::memcpy(copy.get(), rest.data(), rest.size());
        const bool quotes = QuotesEcho6Request(copy.get(), rest.size(), expected);
        FUZZ_CHECK(!quotes || (rest.size() >= IcmpHeaderSize && rest[0] == Icmp6EchoRequest &&
                               Big16(&rest[6]) == expected.sequence));
    }

    // The ICMPv6 request and a correct reply: taken from the destination
    // alone.
    std::vector<uint8_t> request6(IcmpHeaderSize + expected.dataSize);
    BuildEcho6Request(expected.identifier, expected.sequence, payload, expected.dataSize,
                      request6.data());
    FUZZ_CHECK(QuotesEcho6Request(request6.data(), request6.size(), expected));
    std::vector<uint8_t> reply6(request6);
    reply6[0] = Icmp6EchoReply;
    const PacketClass good6 = Classify6(reply6, true, expected);
    FUZZ_CHECK(good6.verdict == PacketVerdict::EchoReply);
    FUZZ_CHECK(good6.dataOffset == IcmpHeaderSize && good6.dataSize == expected.dataSize);
    FUZZ_CHECK(Classify6(reply6, fromDestination, expected).verdict ==
               (fromDestination ? PacketVerdict::EchoReply : PacketVerdict::Ignore));

    // One byte changed outside the checksum, or cut short: not ours.
    const size_t at6 = changeAt % reply6.size();
    if (at6 != 2 && at6 != 3 && (at6 != 4 && at6 != 5 ? true : expected.checkIdentifier)) {
        std::vector<uint8_t> changed6(reply6);
        changed6[at6] ^= changeBits;
        FUZZ_CHECK(Classify6(changed6, true, expected).verdict == PacketVerdict::Ignore);
    }
    std::vector<uint8_t> cut6(
        reply6.begin(), reply6.end() - static_cast<std::ptrdiff_t>(1 + changeAt % reply6.size()));
    FUZZ_CHECK(Classify6(cut6, true, expected).verdict == PacketVerdict::Ignore);

    // An ICMPv6 error quoting the request's IPv6 header and its first 8
    // bytes, from the destination or a router alike; quoting a request to
    // another address, not ours.
    const uint8_t error6Type = Error6Types[data[13] % 4];
    for (const uint8_t* quotedTo : {static_cast<const uint8_t*>(expected.destination6),
                                    static_cast<const uint8_t*>(other6)}) {
        std::vector<uint8_t> error6(IcmpHeaderSize, 0);
        error6[0] = error6Type;
        error6[1] = errorCode;
        const std::vector<uint8_t> header = Ipv6Header(other6, quotedTo, request6.size());
        error6.insert(error6.end(), header.begin(), header.end());
        error6.insert(error6.end(), request6.begin(),
                      request6.begin() + static_cast<std::ptrdiff_t>(IcmpHeaderSize));
        const PacketClass e6 = Classify6(error6, fromDestination, expected);
        if (quotedTo == other6) {
            FUZZ_CHECK(e6.verdict == PacketVerdict::Ignore);
            continue;
        }
        FUZZ_CHECK(e6.verdict == PacketVerdict::IcmpError);
        FUZZ_CHECK(e6.errorType == error6Type && e6.errorCode == errorCode);
        // The quote cut inside the request's header: not an error about it.
        error6.pop_back();
        FUZZ_CHECK(Classify6(error6, fromDestination, expected).verdict == PacketVerdict::Ignore);
    }

    // The checksum: stored behind data of even length, the sum comes out 0.
    if (rest.size() % 2 == 0) {
        std::vector<uint8_t> summed(rest);
        summed.resize(summed.size() + 2);
        PutBig16(&summed[rest.size()], InternetChecksum(rest.data(), rest.size()));
        FUZZ_CHECK(InternetChecksum(summed.data(), summed.size()) == 0);
    }
    return 0;
}
