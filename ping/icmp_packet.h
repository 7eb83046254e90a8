#pragma once

// ICMP echo packets without sockets: the internet checksum, the layout of an
// echo request, and the classification of one received datagram against the
// request that is waiting for its answer. Every function here accepts any
// bytes: lengths are checked before each read, nothing is read past `size`.

#include <cstddef>
#include <cstdint>

namespace tarvelo {

constexpr uint8_t IcmpEchoReply = 0;
constexpr uint8_t IcmpDestUnreachable = 3;
constexpr uint8_t IcmpSourceQuench = 4;
constexpr uint8_t IcmpEchoRequest = 8;
constexpr uint8_t IcmpTimeExceeded = 11;
constexpr uint8_t IcmpParameterProblem = 12;

// ICMPv6 (RFC 4443).
constexpr uint8_t Icmp6DestUnreachable = 1;
constexpr uint8_t Icmp6PacketTooBig = 2;
constexpr uint8_t Icmp6TimeExceeded = 3;
constexpr uint8_t Icmp6ParameterProblem = 4;
constexpr uint8_t Icmp6EchoRequest = 128;
constexpr uint8_t Icmp6EchoReply = 129;

constexpr size_t IcmpHeaderSize = 8;
constexpr size_t Ipv6HeaderSize = 40;
constexpr uint8_t IpProtocolIcmp6 = 58;
constexpr size_t Ipv4MinHeaderSize = 20;
constexpr uint8_t IpProtocolIcmp = 1;

// The ones'-complement sum of RFC 1071 over `size` bytes, complemented: the
// value to store in a checksum field. Over data that already carries a correct
// checksum the result is 0.
uint16_t InternetChecksum(const uint8_t* data, size_t size);

// Writes an echo request (type 8, code 0, `identifier`, `sequence`, checksum)
// followed by `dataSize` bytes of `data` to `out`, which must hold
// IcmpHeaderSize + dataSize bytes. Identifier and sequence are host order
// values; they go out in network order. Returns the number of bytes written.
size_t BuildEchoRequest(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                        size_t dataSize, uint8_t* out);

// What the waiting request expects of its answer.
struct EchoExpectation {
    uint32_t destination = 0;      // where the request went, network byte order
    uint8_t destination6[16] = {}; // the same for an ICMPv6 request
    uint16_t identifier = 0;       // host order
    bool checkIdentifier = true;   // false while the kernel owns the identifier
    uint16_t sequence = 0;         // host order
    const uint8_t* data = nullptr;
    size_t dataSize = 0;
};

enum class PacketVerdict {
    Ignore,    // not an answer to the waiting request
    EchoReply, // the echo reply to the waiting request
    IcmpError, // an ICMP error message that quotes the waiting request
};

struct PacketClass {
    PacketVerdict verdict = PacketVerdict::Ignore;
    uint32_t source = 0;   // sender of the message, network byte order
    int ttl = -1;          // TTL of the message's IP header, -1 when not seen
    size_t dataOffset = 0; // echoed data: offset into the datagram
    size_t dataSize = 0;   // echoed data: length
    uint8_t errorType = 0; // ICMP error: type and code
    uint8_t errorCode = 0;
};

// Classifies one datagram as a socket delivered it. `withIpHeader` is true for
// raw sockets (the datagram starts with the IPv4 header, whose source address
// and TTL are then used) and false for ICMP datagram sockets (it starts at the
// ICMP header; `source` is the sender the socket reported and the TTL comes
// from elsewhere). An echo reply must come from the destination, carry a good
// checksum, our identifier (when checked) and sequence, and exactly our data.
// An error must carry a good checksum and quote an IPv4 header of protocol
// ICMP addressed to the destination, followed by at least the 8-byte header
// of an echo request with our identifier (when checked) and sequence.
PacketClass ClassifyIcmpPacket(const uint8_t* packet, size_t size, bool withIpHeader,
                               uint32_t source, const EchoExpectation& expected);

// Checks the start of an echo request quoted by an ICMP error (as the kernel
// hands it over from a socket's error queue: the ICMP header first): type 8,
// our identifier (when checked) and sequence. Only the 8-byte header is
// required.
bool QuotesEchoRequest(const uint8_t* quoted, size_t size, const EchoExpectation& expected);

// Writes an ICMPv6 echo request (type 128, code 0) like BuildEchoRequest. The
// checksum covers a pseudo-header with the source address, which the kernel
// chooses: it is left 0 here and the kernel fills it in on every ICMPv6
// socket.
size_t BuildEcho6Request(uint16_t identifier, uint16_t sequence, const uint8_t* data,
                         size_t dataSize, uint8_t* out);

// Classifies one ICMPv6 message as an ICMPv6 socket (datagram or raw) hands
// it over: from the ICMPv6 header on, its checksum already checked by the
// kernel. `fromDestination` tells whether the socket named the destination
// as its sender. An echo reply (type 129) must come from the destination and
// carry our identifier (when checked), sequence and exactly our data. An
// error (types 1 to 4) must quote an IPv6 header whose next header is ICMPv6
// and whose destination is ours, followed by the 8-byte header of our echo
// request. `source` and `ttl` of the result are left as they are.
PacketClass ClassifyIcmp6Packet(const uint8_t* packet, size_t size, bool fromDestination,
                                const EchoExpectation& expected);

// QuotesEchoRequest for an ICMPv6 echo request (type 128).
bool QuotesEcho6Request(const uint8_t* quoted, size_t size, const EchoExpectation& expected);

} // namespace tarvelo
