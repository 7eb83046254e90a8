/*
 * Builds ICMP and ICMPv6 echo requests and decides whether a received datagram answers the one
 * being waited for. Each classifier starts from a verdict of Ignore and returns it as soon as a
 * check fails; the verdict changes only after the last check. Replies are matched by sender,
 * identifier, sequence and data, errors by the copy of the request quoted inside them. No state is
 * kept between calls: what is known of the request comes in through EchoExpectation.
 */
#include "icmp_packet.h"

#include <cstring>

namespace tarvelo {

namespace {

uint16_t ReadBig16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Network byte order value read as it lies in memory, to compare with
// addresses kept in network byte order.
uint32_t ReadRaw32(const uint8_t* p) {
    uint32_t v;
    // memcpy works at any alignment, which reading through a cast pointer would not guarantee.
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteBig16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

// Length of the IPv4 header at the start of `p`, or 0 when there is no
// well-formed one (version 4, IHL at least 5 and within `size`).
size_t Ipv4HeaderLength(const uint8_t* p, size_t size) {
    if (size < Ipv4MinHeaderSize || (p[0] >> 4) != 4)
        return 0;
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, and 0x46
    // gives 24, with options.
    const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
    if (ihl < Ipv4MinHeaderSize || ihl > size)
        return 0;
    return ihl;
}

bool IsErrorType(uint8_t type) {
    return type == IcmpDestUnreachable || type == IcmpSourceQuench || type == IcmpTimeExceeded ||
           type == IcmpParameterProblem;
}

// Reads bytes 4 to 7 of the ICMP header, so the caller must first make sure that IcmpHeaderSize
// bytes are there.
bool EchoHeaderMatches(const uint8_t* icmp, const EchoExpectation& expected) {
    if (expected.checkIdentifier && ReadBig16(icmp + 4) != expected.identifier)
        return false;
    return ReadBig16(icmp + 6) == expected.sequence;
}

} // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) {
        sum += ReadBig16(data + i);
        // Folding the carry back at each step keeps the sum within 16 bits: 0xFFFF + 0xFFFF =
        // 0x1FFFE becomes 0xFFFF. For the words 0x0800, 0, 0x1234 and 1 the sum is 0x1A35 and the
        // result 0xE5CA.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (i < size) {
        // A last odd byte counts as the high half of a word padded with zero: 0xAB is added as
        // 0xAB00.
        sum += static_cast<uint32_t>(data[i]) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                        size_t dataSize, uint8_t* out) {
    out[0] = IcmpEchoRequest;
    out[1] = 0;
    // The field must be zero while the sum is taken. The sum covers the data too, so the real
    // value is written last.
    WriteBig16(out + 2, 0);
    WriteBig16(out + 4, identifier);
    WriteBig16(out + 6, sequence);
    if (dataSize != 0)
        std::memcpy(out + IcmpHeaderSize, data, dataSize);
    const size_t total = IcmpHeaderSize + dataSize;
    WriteBig16(out + 2, InternetChecksum(out, total));
    return total;
}

bool QuotesEchoRequest(const uint8_t* quoted, size_t size, const EchoExpectation& expected) {
    if (quoted == nullptr || size < IcmpHeaderSize)
        return false;
    return quoted[0] == IcmpEchoRequest && quoted[1] == 0 && EchoHeaderMatches(quoted, expected);
}

PacketClass ClassifyIcmpPacket(const uint8_t* packet, size_t size, bool withIpHeader,
                               uint32_t source, const EchoExpectation& expected) {
    PacketClass result;
    if (packet == nullptr)
        return result;

    size_t offset = 0;
    size_t end = size;
    if (withIpHeader) {
        const size_t ihl = Ipv4HeaderLength(packet, size);
        if (ihl == 0 || packet[9] != IpProtocolIcmp)
            return result;
        // The IP total length bounds the ICMP message; a datagram shorter
        // than it claims is truncated, any bytes beyond it are not ICMP.
        const size_t total = ReadBig16(packet + 2);
        // With a 20-byte header and a total of 84, the ICMP message is bytes 20 to 83: an 8-byte
        // header and 56 bytes of data.
        if (total < ihl || total > size)
            return result;
        end = total;
        offset = ihl;
        source = ReadRaw32(packet + 12);
        result.ttl = packet[8];
    }
    result.source = source;

    const uint8_t* icmp = packet + offset;
    const size_t icmpSize = end - offset;
    // The sum runs over the stored checksum as well, so an intact message gives 0.
    if (icmpSize < IcmpHeaderSize || InternetChecksum(icmp, icmpSize) != 0)
        return result;

    const uint8_t type = icmp[0];
    if (type == IcmpEchoReply) {
        if (icmp[1] != 0 || source != expected.destination || !EchoHeaderMatches(icmp, expected))
            return result;
        const size_t dataSize = icmpSize - IcmpHeaderSize;
        // Lengths are compared first, so that memcmp stays within both buffers.
        if (dataSize != expected.dataSize)
            return result;
        if (dataSize != 0 && (expected.data == nullptr ||
                              std::memcmp(icmp + IcmpHeaderSize, expected.data, dataSize) != 0))
            return result;
        result.verdict = PacketVerdict::EchoReply;
        result.dataOffset = offset + IcmpHeaderSize;
        result.dataSize = dataSize;
        return result;
    }

    if (!IsErrorType(type))
        return result;

    // The error quotes the IP header of our request and at least the first 8
    // bytes of what followed it: the echo request's header.
    const uint8_t* inner = icmp + IcmpHeaderSize;
    const size_t innerSize = icmpSize - IcmpHeaderSize;
    const size_t innerIhl = Ipv4HeaderLength(inner, innerSize);
    // The sender of the error is not compared, since a router on the way may have sent it. What
    // ties it to the request is the destination in the quoted header, at offset 16.
    if (innerIhl == 0 || inner[9] != IpProtocolIcmp ||
        ReadRaw32(inner + 16) != expected.destination)
        return result;
    // Ipv4HeaderLength never returns more than innerSize, so the subtraction cannot wrap. The
    // smallest error accepted is 8 + 20 + 8 = 36 bytes.
    if (!QuotesEchoRequest(inner + innerIhl, innerSize - innerIhl, expected))
        return result;

    result.verdict = PacketVerdict::IcmpError;
    result.errorType = type;
    result.errorCode = icmp[1];
    return result;
}

size_t BuildEcho6Request(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                         size_t dataSize, uint8_t* out) {
    out[0] = Icmp6EchoRequest;
    out[1] = 0;
    WriteBig16(out + 2, 0);
    WriteBig16(out + 4, identifier);
    WriteBig16(out + 6, sequence);
    if (dataSize != 0)
        std::memcpy(out + IcmpHeaderSize, data, dataSize);
    return IcmpHeaderSize + dataSize;
}

bool QuotesEcho6Request(const uint8_t* quoted, size_t size, const EchoExpectation& expected) {
    if (quoted == nullptr || size < IcmpHeaderSize)
        return false;
    return quoted[0] == Icmp6EchoRequest && quoted[1] == 0 && EchoHeaderMatches(quoted, expected);
}

PacketClass ClassifyIcmp6Packet(const uint8_t* packet, size_t size, bool fromDestination,
                                const EchoExpectation& expected) {
    PacketClass result;
    if (packet == nullptr || size < IcmpHeaderSize)
        return result;
    const uint8_t type = packet[0];
    if (type == Icmp6EchoReply) {
        if (packet[1] != 0 || !fromDestination || !EchoHeaderMatches(packet, expected))
            return result;
        const size_t dataSize = size - IcmpHeaderSize;
        if (dataSize != expected.dataSize)
            return result;
        if (dataSize != 0 && (expected.data == nullptr ||
                              std::memcmp(packet + IcmpHeaderSize, expected.data, dataSize) != 0))
            return result;
        result.verdict = PacketVerdict::EchoReply;
        result.dataOffset = IcmpHeaderSize;
        result.dataSize = dataSize;
        return result;
    }
    if (type < Icmp6DestUnreachable || type > Icmp6ParameterProblem)
        return result;
    // The error quotes as much of our request as fits: its IPv6 header, then
    // (no extension headers being sent) the echo request's header.
    const uint8_t* inner = packet + IcmpHeaderSize;
    const size_t innerSize = size - IcmpHeaderSize;
    // The length is tested before the fields are read: version in the first four bits, next header
    // at byte 6, destination at bytes 24 to 39. With the quoted echo header an error needs 8 + 40
    // + 8 = 56 bytes.
    if (innerSize < Ipv6HeaderSize || (inner[0] >> 4) != 6 || inner[6] != IpProtocolIcmp6 ||
        std::memcmp(inner + 24, expected.destination6, 16) != 0)
        return result;
    if (!QuotesEcho6Request(inner + Ipv6HeaderSize, innerSize - Ipv6HeaderSize, expected))
        return result;
    result.verdict = PacketVerdict::IcmpError;
    result.errorType = type;
    result.errorCode = packet[1];
    return result;
}

} // namespace tarvelo
