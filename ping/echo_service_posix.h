#pragma once

#include "echo_service.h"
#include "icmp_packet.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace tarvelo {

// The echo service on Linux: one ICMP socket, opened at construction.
//
// An ICMP datagram socket ("ping socket") is tried first: it needs no
// privilege when the sysctl net.ipv4.ping_group_range admits one of the
// process's groups. The kernel then owns the identifier (it is the socket's
// local port), filters replies by it, hands over data from the ICMP header on
// and reports ICMP errors through the socket's error queue. When the kernel
// refuses one, a raw ICMP socket is used (root or CAP_NET_RAW): it sees every
// ICMP message of the host, including our own requests on loopback, so every
// datagram is checked against the waiting request.
//
// An ICMPv6 socket is opened beside it the same way (datagram first, else
// raw), so that both exist before the program gives up its privileges. A
// host without IPv6 leaves it closed: IPv6 requests then fail, IPv4 ones are
// untouched.
//
// One receive buffer (with room for the control messages) and one send buffer
// are allocated here and reused by every request; a request allocates nothing.
// Not safe for concurrent use: one request at a time, on any one thread.
class PosixEchoService : public EchoService {
public:
    enum class SocketKind { Datagram, Raw };
    // Which kinds to try: Auto tries the datagram socket and falls back to a
    // raw one; the others try only that kind.
    enum class Choice { Auto, DatagramOnly, RawOnly };

    // Opens the socket. When that fails, is_open() is false and
    // failure_reason() tells why (errno text of the last attempt).
    explicit PosixEchoService(Choice choice = Choice::Auto);
    ~PosixEchoService() override;

    PosixEchoService(const PosixEchoService&) = delete;
    PosixEchoService& operator=(const PosixEchoService&) = delete;

    bool is_open() const { return Fd >= 0; }
    const std::string& failure_reason() const { return FailureReason; }
    SocketKind kind() const { return Kind; }
    // Identifier in the requests (host order); for a datagram socket known only
    // after the first send.
    uint16_t identifier() const { return Identifier; }
    // Sequence number of the last request sent (host order).
    uint16_t last_sequence() const { return Sequence; }
    // The ICMPv6 socket: whether it is open, its kind, why it is not.
    bool is_open6() const { return Fd6 >= 0; }
    SocketKind kind6() const { return Kind6; }
    const std::string& failure_reason6() const { return FailureReason6; }
    uint16_t identifier6() const { return Identifier6; }
    // The sockets themselves, for a reader that shares them among requests;
    // -1 when not open.
    int descriptor() const { return Fd; }
    int descriptor6() const { return Fd6; }

    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                      uint32_t& status) override;

    uint32_t SendEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                       uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                       uint32_t& status) override;
    bool BeginEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                    uint8_t ttl, uint32_t timeoutMs, uint32_t& status) override;
    IpAddress LastReplyAddress() const override { return LastSender; }

    // The socket of the request under way (the IPv4 one when idle).
    int WaitDescriptor() const override { return Pending.v6 ? Fd6 : Fd; }
    bool BeginEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                   uint32_t timeoutMs, uint32_t& status) override;
    EchoProgress ContinueEcho(uint8_t* reply, uint32_t replySize, uint32_t& status,
                              int& remainingMs) override;
    void CancelEcho() override {
        Pending.active = false;
        Pending.timedOut = false;
    }
    bool TakeLateReply(uint16_t& sequence, int64_t& roundTripUs) override;
    bool AwaitsLateReply() const override;
    int64_t LastRoundTripMicroseconds() const override { return LastRoundTripUs; }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override;
    bool LookupAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) override;

private:
    struct Received;

    bool OpenDatagram(int& err);
    bool OpenRaw(int& err);
    void ConfigureCommon();
    bool OpenDatagram6(int& err);
    bool OpenRaw6(int& err);
    // Shared by SendEcho and SendEcho6: waits for the request begun.
    uint32_t WaitForAnswer(uint8_t* reply, uint32_t replySize, uint32_t& status);
    bool ReadAnswer6(bool errorQueue, uint8_t* reply, uint32_t replySize, bool& drained);
    bool Read(bool errorQueue, uint8_t* reply, uint32_t replySize, bool& drained) {
        return Pending.v6 ? ReadAnswer6(errorQueue, reply, replySize, drained)
                          : ReadAnswer(errorQueue, reply, replySize, drained);
    }
    // Reads what is waiting on the socket (the error queue first) and tells
    // whether it answers the waiting request in time; fills `reply` then.
    bool ReadAnswer(bool errorQueue, uint8_t* reply, uint32_t replySize, bool& drained);
    // Ends the request with the answer in `reply`.
    EchoProgress Answered(const uint8_t* reply, uint32_t& status);
    uint32_t FillRecord(uint8_t* reply, uint32_t replySize, uint32_t address, uint32_t status,
                        uint32_t rttMs, const uint8_t* data, size_t dataSize, int ttl);

    int Fd = -1;
    SocketKind Kind = SocketKind::Raw;
    // The TTL and hop limit the sockets send with now; -1 before the first.
    int SocketTtl = -1;
    int SocketHops = -1;
    uint16_t Identifier = 0;
    bool IdentifierKnown = false;
    uint16_t Sequence = 0;
    std::string FailureReason;
    int64_t LastRoundTripUs = -1;
    IpAddress LastSender;

    int Fd6 = -1;
    SocketKind Kind6 = SocketKind::Raw;
    uint16_t Identifier6 = 0;
    bool IdentifierKnown6 = false;
    std::string FailureReason6;

    // The request begun last and not yet ended.
    struct PendingRequest {
        bool active = false;
        bool v6 = false;    // sent on the ICMPv6 socket
        uint32_t scope = 0; // the IPv6 destination's zone
        EchoExpectation expected;
        timespec sentReal{};
        timespec sentMono{};
        int64_t deadlineNs = 0; // on the monotonic clock
        uint32_t timeoutMs = 0;
        int readsAfterDeadline = 0;
        std::vector<uint8_t> payload; // the request's data, kept for a late reply
        // The request ended with its time-out; its late reply was found, and
        // not yet taken; it was taken (one per request).
        bool timedOut = false;
        bool lateFound = false;
        bool lateTaken = false;
        uint16_t lateSequence = 0;
        int64_t lateRttUs = 0;
    } Pending;
    void NoteLateReply(int64_t rttNs);
    void ReadForLateReply();
    // Before a request is sent: the late reply of the one before, if it
    // waits, is read first.
    void StartOver();
};

// Round-trip time in nanoseconds, by the rules below.
int64_t RoundTripNanoseconds(const timespec& sentReal, const timespec& sentMono,
                             const timespec* stamp, const timespec& readReal,
                             const timespec& readMono);

// Round-trip time in whole milliseconds, truncated. `stamp` is the kernel's
// receive time (CLOCK_REALTIME) or null; the request left at `sentReal` /
// `sentMono` and the answer was read at `readReal` / `readMono`. The stamp is
// used unless the wall clock was stepped meanwhile (the offset between the two
// clocks changed by a millisecond or more) or it lies before the send; then
// the monotonic readings are.
uint32_t RoundTripMilliseconds(const timespec& sentReal, const timespec& sentMono,
                               const timespec* stamp, const timespec& readReal,
                               const timespec& readMono);

// The status of an echo request whose send failed with `err`: IPv4, and
// ICMPv6 (where the routing table's refusals read as the errors the kernel
// would send for them).
uint32_t StatusForSendError(int err);
uint32_t StatusForSendError6(int err);

// The one sentence after "Unable to get ping handle. " that tells a Linux user
// what to change, without a final period.
extern const char PingPermissionAdvice[];

} // namespace tarvelo
