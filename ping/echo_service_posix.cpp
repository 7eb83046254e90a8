#include "echo_service_posix.h"

#include "icmp.h"
#include "icmp_status.h"

#include <arpa/inet.h>
// Before the kernel's headers, which then leave out their copy of it.
#include <net/if.h>
// clang-format off
#include <linux/errqueue.h>
#include <linux/icmp.h>
// clang-format on
#include <netdb.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tarvelo {

const char PingPermissionAdvice[] =
    "To allow it, let your groups open ICMP datagram sockets with the sysctl "
    "net.ipv4.ping_group_range (Debian 12 keeps the kernel's \"1 0\", which admits no group; "
    "distributions that install systemd's own sysctl defaults admit every group): as root, "
    "echo 'net.ipv4.ping_group_range = 0 2147483647' > /etc/sysctl.d/60-tarvelo-ping.conf and "
    "run sysctl --system; only where that is not wanted, give the program the CAP_NET_RAW "
    "capability (setcap cap_net_raw+ep on its executable, as Debian does for its own ping), "
    "which it gives up as soon as its socket is open";

namespace {

// Largest IPv4 datagram, plus room for the kernel's error-queue payload.
constexpr size_t ReceiveBufferSize = 64 * 1024 + 512;
constexpr size_t ControlBufferSize = 1024;
// Largest ICMP message: 8-byte header plus the largest request data.
constexpr size_t SendBufferSize = IcmpHeaderSize + 0xFFFF;

// Room for one request being built and one datagram being read, shared by
// every service on a thread: each is used within one call only, and a monitor
// with many destinations (a service each) then holds it once, not 128 KiB
// per destination.
struct Scratch {
    std::vector<uint8_t> send = std::vector<uint8_t>(SendBufferSize);
    std::vector<uint8_t> receive = std::vector<uint8_t>(ReceiveBufferSize);
    std::vector<uint8_t> control = std::vector<uint8_t>(ControlBufferSize);
};
Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Datagrams read after the time-out has passed, at most.
constexpr int MaxReadsAfterDeadline = 64;
// Datagrams read in one call of ContinueEcho, at most.
constexpr int MaxReadsPerCall = 64;

// Raw sockets of one process get distinct identifiers.
std::atomic<unsigned> RawInstanceCounter{0};

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

timespec Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t;
}

// The kernel would not give us a socket of this kind, but may give the other.
bool OtherKindMayWork(int err) {
    switch (err) {
    case EACCES:
    case EPERM:
    case EPROTONOSUPPORT:
    case EAFNOSUPPORT:
    case ESOCKTNOSUPPORT:
        return true;
    default:
        return false;
    }
}

void SetFlag(int fd, int level, int name) {
    const int on = 1;
    // Each of these only adds information; without it the service still
    // works (the round-trip time falls back to the monotonic clock, the TTL
    // reads 0), so a refusal is not fatal.
    (void)setsockopt(fd, level, name, &on, sizeof on);
}

// Reads and drops what waits in one of the socket's queues. A read that
// fails for another reason than an empty queue reports (and so clears) a
// pending socket error; a few of those in a row end the loop all the same.
void DrainQueue(int fd, int flags) {
    char byte;
    int failures = 0;
    while (failures < 4) {
        if (recv(fd, &byte, 1, MSG_DONTWAIT | MSG_TRUNC | flags) >= 0)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        ++failures;
    }
}

} // namespace

uint32_t StatusForSendError(int err) {
    switch (err) {
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

// An ICMPv6 send refused by the routing table, as the ICMPv6 error the
// kernel would send for it: no route at all (ENETUNREACH) and an
// "unreachable" route (EHOSTUNREACH) are "no route to destination", a
// "prohibit" route (EACCES) "administratively prohibited".
uint32_t StatusForSendError6(int err) {
    switch (err) {
    case ENETUNREACH:
    case EHOSTUNREACH:
        return IP_DEST_NO_ROUTE;
    case EACCES:
    case EPERM:
        return IP_DEST_PROHIBITED;
    default:
        return StatusForSendError(err);
    }
}

int64_t RoundTripNanoseconds(const timespec& sentReal, const timespec& sentMono,
                             const timespec* stamp, const timespec& readReal,
                             const timespec& readMono) {
    const int64_t offsetBefore = Nanoseconds(sentReal) - Nanoseconds(sentMono);
    const int64_t offsetAfter = Nanoseconds(readReal) - Nanoseconds(readMono);
    const int64_t step = offsetAfter - offsetBefore;
    int64_t rttNs = -1;
    if (stamp != nullptr && step < 1000000 && step > -1000000)
        rttNs = Nanoseconds(*stamp) - Nanoseconds(sentReal);
    if (rttNs < 0)
        rttNs = Nanoseconds(readMono) - Nanoseconds(sentMono);
    return rttNs < 0 ? 0 : rttNs;
}

uint32_t RoundTripMilliseconds(const timespec& sentReal, const timespec& sentMono,
                               const timespec* stamp, const timespec& readReal,
                               const timespec& readMono) {
    const int64_t rttNs = RoundTripNanoseconds(sentReal, sentMono, stamp, readReal, readMono);
    return static_cast<uint32_t>(std::min<int64_t>(rttNs / 1000000, UINT32_MAX));
}

PosixEchoService::PosixEchoService(Choice choice) {
    int err = 0;
    bool open = false;
    if (choice != Choice::RawOnly) {
        open = OpenDatagram(err);
        if (!open && choice == Choice::Auto) {
            switch (err) {
            // The group of the process is not in net.ipv4.ping_group_range
            // (EACCES), or a security module forbids the socket (EPERM).
            case EACCES:
            case EPERM:
            // The kernel has no ICMP datagram sockets (built without them, or
            // older than 3.0), or no IPv4.
            case EPROTONOSUPPORT:
            case EAFNOSUPPORT:
            case ESOCKTNOSUPPORT:
                open = OpenRaw(err);
                break;
            // Anything else (no descriptors, no memory) would refuse a raw
            // socket just the same.
            default:
                break;
            }
        }
    } else {
        open = OpenRaw(err);
    }
    if (!open) {
        FailureReason = std::strerror(err);
        return;
    }
    // The ICMPv6 socket by the same rules. Without it only IPv6 requests
    // fail: a kernel without IPv6 refuses both kinds.
    int err6 = 0;
    bool open6 = false;
    if (choice != Choice::RawOnly) {
        open6 = OpenDatagram6(err6);
        if (!open6 && choice == Choice::Auto && OtherKindMayWork(err6))
            open6 = OpenRaw6(err6);
    } else {
        open6 = OpenRaw6(err6);
    }
    if (!open6)
        FailureReason6 = std::strerror(err6);
}

PosixEchoService::~PosixEchoService() {
    if (Fd >= 0)
        close(Fd);
    if (Fd6 >= 0)
        close(Fd6);
}

bool PosixEchoService::OpenDatagram6(int& err) {
    Fd6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (Fd6 < 0) {
        err = errno;
        return false;
    }
    Kind6 = SocketKind::Datagram;
    SetFlag(Fd6, IPPROTO_IPV6, IPV6_RECVERR);
    SetFlag(Fd6, IPPROTO_IPV6, IPV6_RECVHOPLIMIT);
    SetFlag(Fd6, SOL_SOCKET, SO_TIMESTAMPNS);
    return true;
}

bool PosixEchoService::OpenRaw6(int& err) {
    Fd6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
    if (Fd6 < 0) {
        err = errno;
        return false;
    }
    Kind6 = SocketKind::Raw;
    Identifier6 =
        static_cast<uint16_t>((static_cast<unsigned>(getpid()) + RawInstanceCounter++) & 0xFFFF);
    IdentifierKnown6 = true;
    // Only echo replies and the four error types reach us; the kernel keeps
    // the rest (requests, neighbour discovery) to itself.
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(Icmp6EchoReply, &filter);
    ICMP6_FILTER_SETPASS(Icmp6DestUnreachable, &filter);
    ICMP6_FILTER_SETPASS(Icmp6PacketTooBig, &filter);
    ICMP6_FILTER_SETPASS(Icmp6TimeExceeded, &filter);
    ICMP6_FILTER_SETPASS(Icmp6ParameterProblem, &filter);
    (void)setsockopt(Fd6, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    SetFlag(Fd6, IPPROTO_IPV6, IPV6_RECVHOPLIMIT);
    SetFlag(Fd6, SOL_SOCKET, SO_TIMESTAMPNS);
    return true;
}

bool PosixEchoService::OpenDatagram(int& err) {
    Fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (Fd < 0) {
        err = errno;
        return false;
    }
    Kind = SocketKind::Datagram;
    // ICMP errors about our requests arrive on the error queue, the reply's
    // TTL as a control message.
    SetFlag(Fd, IPPROTO_IP, IP_RECVERR);
    SetFlag(Fd, IPPROTO_IP, IP_RECVTTL);
    ConfigureCommon();
    return true;
}

bool PosixEchoService::OpenRaw(int& err) {
    Fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (Fd < 0) {
        err = errno;
        return false;
    }
    Kind = SocketKind::Raw;
    Identifier =
        static_cast<uint16_t>((static_cast<unsigned>(getpid()) + RawInstanceCounter++) & 0xFFFF);
    IdentifierKnown = true;
    // Let only echo replies and the error types that can quote a request
    // through; the kernel drops the rest (other processes' requests, our own
    // request looped back) before it reaches us. A set bit blocks a type.
    icmp_filter filter{};
    filter.data = ~((1u << IcmpEchoReply) | (1u << IcmpDestUnreachable) | (1u << IcmpSourceQuench) |
                    (1u << IcmpTimeExceeded) | (1u << IcmpParameterProblem));
    (void)setsockopt(Fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    ConfigureCommon();
    return true;
}

void PosixEchoService::ConfigureCommon() {
    // Kernel receive timestamps (CLOCK_REALTIME) for the round-trip time.
    SetFlag(Fd, SOL_SOCKET, SO_TIMESTAMPNS);
}

uint32_t PosixEchoService::FillRecord(uint8_t* reply, uint32_t replySize, uint32_t address,
                                      uint32_t status, uint32_t rttMs, const uint8_t* data,
                                      size_t dataSize, int ttl) {
    TEchoReply record;
    record.Address = address;
    record.Status = status;
    record.RoundTripTime = rttMs;
    record.DataSize = static_cast<uint16_t>(std::min<size_t>(dataSize, 0xFFFF));
    record.Options.Ttl = ttl >= 0 ? static_cast<uint8_t>(ttl) : 0;
    std::memcpy(reply, &record, EchoReplyRecordSize);
    const size_t room = replySize - EchoReplyRecordSize;
    const size_t copied = std::min(room, dataSize);
    if (data != nullptr && copied != 0)
        std::memcpy(reply + EchoReplyRecordSize, data, copied);
    return 1;
}

bool PosixEchoService::ReadAnswer(bool errorQueue, uint8_t* reply, uint32_t replySize,
                                  bool& drained) {
    drained = false;
    const EchoExpectation& expected = Pending.expected;
    sockaddr_in from{};
    iovec iov{ThreadScratch().receive.data(), ThreadScratch().receive.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ThreadScratch().control.data();
    msg.msg_controllen = ThreadScratch().control.size();

    const ssize_t n = recvmsg(Fd, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
    if (n < 0) {
        // EAGAIN: nothing (more) waiting. Any other error is a pending socket
        // error that this read has now cleared; the answer may still come.
        drained = (errno == EAGAIN || errno == EWOULDBLOCK);
        return false;
    }
    const timespec receivedReal = Now(CLOCK_REALTIME);
    const timespec receivedMono = Now(CLOCK_MONOTONIC);
    // A datagram larger than the buffer cannot be checked.
    if ((msg.msg_flags & MSG_TRUNC) != 0)
        return false;

    const timespec* stamp = nullptr;
    int ttl = -1;
    const sock_extended_err* ee = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec)))
            stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
        else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                 c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR &&
                 c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
            ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }

    const uint8_t* data = ThreadScratch().receive.data();
    const size_t size = static_cast<size_t>(n);
    const uint32_t source = from.sin_family == AF_INET ? from.sin_addr.s_addr : 0;

    // The kernel's receive stamp against the send time on the wall clock,
    // unless the wall clock was stepped during the wait.
    timespec stampCopy{};
    if (stamp != nullptr)
        std::memcpy(&stampCopy, stamp, sizeof stampCopy);
    const int64_t rttNs =
        RoundTripNanoseconds(Pending.sentReal, Pending.sentMono,
                             stamp != nullptr ? &stampCopy : nullptr, receivedReal, receivedMono);
    const uint32_t rttMs = static_cast<uint32_t>(std::min<int64_t>(rttNs / 1000000, UINT32_MAX));
    // Arrived after the time-out: read only now because this thread did not
    // run when the time-out passed. It is as late as one that never came;
    // an echo reply is kept as the request's late reply.
    if (rttMs > Pending.timeoutMs) {
        if (!errorQueue &&
            ClassifyIcmpPacket(data, size, Kind == SocketKind::Raw, source, expected).verdict ==
                PacketVerdict::EchoReply)
            NoteLateReply(rttNs);
        return false;
    }
    // Set for whatever is taken below; only an answer makes it count.
    LastRoundTripUs = rttNs / 1000;

    if (errorQueue) {
        // An ICMP error about a request of this socket: the kernel hands over
        // the quoted request from its ICMP header on, the original destination
        // as the name and the error's sender as the offender.
        if (ee == nullptr || ee->ee_origin != SO_EE_ORIGIN_ICMP)
            return false;
        if (source != expected.destination || !QuotesEchoRequest(data, size, expected))
            return false;
        sockaddr_in offender{};
        std::memcpy(&offender, SO_EE_OFFENDER(ee), sizeof offender);
        const uint32_t sender = offender.sin_family == AF_INET ? offender.sin_addr.s_addr : 0;
        FillRecord(reply, replySize, sender, StatusForIcmpError(ee->ee_type, ee->ee_code), rttMs,
                   nullptr, 0, ttl);
        return true;
    }

    const bool withIpHeader = Kind == SocketKind::Raw;
    const PacketClass pc = ClassifyIcmpPacket(data, size, withIpHeader, source, expected);
    switch (pc.verdict) {
    case PacketVerdict::EchoReply:
        FillRecord(reply, replySize, pc.source, IP_SUCCESS, rttMs, data + pc.dataOffset,
                   pc.dataSize, withIpHeader ? pc.ttl : ttl);
        return true;
    case PacketVerdict::IcmpError:
        FillRecord(reply, replySize, pc.source, StatusForIcmpError(pc.errorType, pc.errorCode),
                   rttMs, nullptr, 0, withIpHeader ? pc.ttl : ttl);
        return true;
    case PacketVerdict::Ignore:
        break;
    }
    return false;
}

bool PosixEchoService::ReadAnswer6(bool errorQueue, uint8_t* reply, uint32_t replySize,
                                   bool& drained) {
    drained = false;
    const EchoExpectation& expected = Pending.expected;
    sockaddr_in6 from{};
    iovec iov{ThreadScratch().receive.data(), ThreadScratch().receive.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = ThreadScratch().control.data();
    msg.msg_controllen = ThreadScratch().control.size();

    const ssize_t n = recvmsg(Fd6, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
    if (n < 0) {
        drained = (errno == EAGAIN || errno == EWOULDBLOCK);
        return false;
    }
    const timespec receivedReal = Now(CLOCK_REALTIME);
    const timespec receivedMono = Now(CLOCK_MONOTONIC);
    if ((msg.msg_flags & MSG_TRUNC) != 0)
        return false;

    const timespec* stamp = nullptr;
    int hops = -1;
    const sock_extended_err* ee = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
            c->cmsg_len >= CMSG_LEN(sizeof(timespec)))
            stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
        else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
                 c->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
        else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR &&
                 c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in6)))
            ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    }

    const uint8_t* data = ThreadScratch().receive.data();
    const size_t size = static_cast<size_t>(n);
    // The sender is the destination when the address agrees and, for an
    // address with a zone, the interface too.
    const bool fromDestination =
        from.sin6_family == AF_INET6 &&
        std::memcmp(&from.sin6_addr, expected.destination6, 16) == 0 &&
        (Pending.scope == 0 || from.sin6_scope_id == 0 || from.sin6_scope_id == Pending.scope);

    timespec stampCopy{};
    if (stamp != nullptr)
        std::memcpy(&stampCopy, stamp, sizeof stampCopy);
    const int64_t rttNs =
        RoundTripNanoseconds(Pending.sentReal, Pending.sentMono,
                             stamp != nullptr ? &stampCopy : nullptr, receivedReal, receivedMono);
    const uint32_t rttMs = static_cast<uint32_t>(std::min<int64_t>(rttNs / 1000000, UINT32_MAX));
    if (rttMs > Pending.timeoutMs) {
        if (!errorQueue && ClassifyIcmp6Packet(data, size, fromDestination, expected).verdict ==
                               PacketVerdict::EchoReply)
            NoteLateReply(rttNs);
        return false;
    }
    LastRoundTripUs = rttNs / 1000;

    IpAddress sender;
    sender.family = IpAddress::Family::V6;
    if (errorQueue) {
        // The kernel names the original destination and quotes our request
        // from its ICMPv6 header on; the error's sender is the offender.
        if (ee == nullptr || ee->ee_origin != SO_EE_ORIGIN_ICMP6)
            return false;
        if (!fromDestination || !QuotesEcho6Request(data, size, expected))
            return false;
        sockaddr_in6 offender{};
        std::memcpy(&offender, SO_EE_OFFENDER(ee), sizeof offender);
        if (offender.sin6_family == AF_INET6) {
            std::memcpy(sender.v6.data(), &offender.sin6_addr, 16);
            sender.scope = offender.sin6_scope_id;
        }
        LastSender = sender;
        FillRecord(reply, replySize, 0, StatusForIcmp6Error(ee->ee_type, ee->ee_code), rttMs,
                   nullptr, 0, hops);
        return true;
    }

    const PacketClass pc = ClassifyIcmp6Packet(data, size, fromDestination, expected);
    if (pc.verdict == PacketVerdict::Ignore)
        return false;
    std::memcpy(sender.v6.data(), &from.sin6_addr, 16);
    sender.scope = from.sin6_scope_id;
    LastSender = sender;
    if (pc.verdict == PacketVerdict::EchoReply)
        FillRecord(reply, replySize, 0, IP_SUCCESS, rttMs, data + pc.dataOffset, pc.dataSize, hops);
    else
        FillRecord(reply, replySize, 0, StatusForIcmp6Error(pc.errorType, pc.errorCode), rttMs,
                   nullptr, 0, hops);
    return true;
}

bool PosixEchoService::BeginEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                                 uint8_t ttl, uint32_t timeoutMs, uint32_t& status) {
    StartOver();
    Pending.active = false;
    Pending.v6 = false;
    LastRoundTripUs = -1;
    status = IP_SUCCESS;
    if (Fd < 0) {
        status = IP_GENERAL_FAILURE;
        return false;
    }
    if (requestSize != 0 && request == nullptr) {
        status = IP_BAD_REQ;
        return false;
    }
    // The kernel cannot send an IP datagram with a TTL of 0.
    if (ttl == 0) {
        status = IP_BAD_REQ;
        return false;
    }
    // Set when it changes only: most tests send every request with one TTL.
    const int ttlValue = ttl;
    if (ttlValue != SocketTtl) {
        if (setsockopt(Fd, IPPROTO_IP, IP_TTL, &ttlValue, sizeof ttlValue) != 0) {
            status = IP_GENERAL_FAILURE;
            return false;
        }
        SocketTtl = ttlValue;
    }

    // Drop whatever is left from earlier requests (late replies, errors) so
    // that the queues cannot fill up; none of it can answer this request.
    DrainQueue(Fd, MSG_ERRQUEUE);
    DrainQueue(Fd, 0);

    ++Sequence;
    const size_t length =
        BuildEchoRequest(Identifier, Sequence, request, requestSize, ThreadScratch().send.data());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;

    Pending.sentMono = Now(CLOCK_MONOTONIC);
    Pending.sentReal = Now(CLOCK_REALTIME);
    ssize_t sent;
    do {
        sent = sendto(Fd, ThreadScratch().send.data(), length, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        status = StatusForSendError(errno);
        return false;
    }

    if (!IdentifierKnown) {
        // The kernel put the socket's local port into the identifier field.
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (getsockname(Fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            Identifier = ntohs(local.sin_port);
            IdentifierKnown = true;
        }
    }

    Pending.expected = EchoExpectation{};
    Pending.expected.destination = destination;
    Pending.expected.identifier = Identifier;
    Pending.expected.checkIdentifier = IdentifierKnown;
    Pending.expected.sequence = Sequence;
    // A copy, so that a late reply can still be checked once the request
    // has ended and its caller's buffer is gone.
    Pending.payload.assign(request, request + requestSize);
    Pending.expected.data = Pending.payload.data();
    Pending.expected.dataSize = requestSize;
    Pending.timeoutMs = timeoutMs;
    Pending.deadlineNs = Nanoseconds(Pending.sentMono) + static_cast<int64_t>(timeoutMs) * 1000000;
    Pending.readsAfterDeadline = 0;
    Pending.active = true;
    return true;
}

bool PosixEchoService::BeginEcho6(const IpAddress& destination, const uint8_t* request,
                                  uint16_t requestSize, uint8_t ttl, uint32_t timeoutMs,
                                  uint32_t& status) {
    StartOver();
    Pending.active = false;
    Pending.v6 = false;
    LastRoundTripUs = -1;
    status = IP_SUCCESS;
    if (Fd6 < 0 || !destination.IsV6()) {
        status = IP_GENERAL_FAILURE;
        return false;
    }
    if (requestSize != 0 && request == nullptr) {
        status = IP_BAD_REQ;
        return false;
    }
    // A hop limit of 0 never leaves the host: refused as for IPv4.
    if (ttl == 0) {
        status = IP_BAD_REQ;
        return false;
    }
    const int hops = ttl;
    if (hops != SocketHops) {
        if (setsockopt(Fd6, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops) != 0) {
            status = IP_GENERAL_FAILURE;
            return false;
        }
        SocketHops = hops;
    }

    DrainQueue(Fd6, MSG_ERRQUEUE);
    DrainQueue(Fd6, 0);

    ++Sequence;
    const size_t length =
        BuildEcho6Request(Identifier6, Sequence, request, requestSize, ThreadScratch().send.data());

    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, destination.v6.data(), 16);
    to.sin6_scope_id = destination.scope;

    Pending.sentMono = Now(CLOCK_MONOTONIC);
    Pending.sentReal = Now(CLOCK_REALTIME);
    ssize_t sent;
    do {
        sent = sendto(Fd6, ThreadScratch().send.data(), length, 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        status = StatusForSendError6(errno);
        return false;
    }

    if (!IdentifierKnown6) {
        sockaddr_in6 local{};
        socklen_t len = sizeof local;
        if (getsockname(Fd6, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            Identifier6 = ntohs(local.sin6_port);
            IdentifierKnown6 = true;
        }
    }

    Pending.expected = EchoExpectation{};
    std::memcpy(Pending.expected.destination6, destination.v6.data(), 16);
    Pending.expected.identifier = Identifier6;
    Pending.expected.checkIdentifier = IdentifierKnown6;
    Pending.expected.sequence = Sequence;
    Pending.payload.assign(request, request + requestSize);
    Pending.expected.data = Pending.payload.data();
    Pending.expected.dataSize = requestSize;
    Pending.scope = destination.scope;
    Pending.timeoutMs = timeoutMs;
    Pending.deadlineNs = Nanoseconds(Pending.sentMono) + static_cast<int64_t>(timeoutMs) * 1000000;
    Pending.readsAfterDeadline = 0;
    Pending.v6 = true;
    Pending.active = true;
    return true;
}

EchoService::EchoProgress PosixEchoService::ContinueEcho(uint8_t* reply, uint32_t replySize,
                                                         uint32_t& status, int& remainingMs) {
    remainingMs = 0;
    if (!Pending.active) {
        status = IP_GENERAL_FAILURE;
        return EchoProgress::Ended;
    }
    if (reply == nullptr || replySize < EchoReplyRecordSize) {
        Pending.active = false;
        status = IP_BUF_TOO_SMALL;
        return EchoProgress::Ended;
    }
    // Once the time-out has passed, what already waits on the socket is still
    // read: the caller may run late, and an answer that came in time counts.
    // A bounded number of reads, so that a flood cannot hold the wait open;
    // and a bounded number per call, so that it cannot hold the caller.
    for (int reads = 0;; ++reads) {
        if (reads == MaxReadsPerCall)
            return EchoProgress::Waiting; // more may wait to be read: come back at once
        const int64_t left = Pending.deadlineNs - Nanoseconds(Now(CLOCK_MONOTONIC));
        if (left <= 0 && ++Pending.readsAfterDeadline > MaxReadsAfterDeadline)
            break;
        pollfd p{WaitDescriptor(), POLLIN, 0};
        const int ready = poll(&p, 1, 0);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Pending.active = false;
            status = IP_GENERAL_FAILURE;
            return EchoProgress::Ended;
        }
        if (ready == 0) {
            if (left <= 0)
                break; // nothing more waits
            // Round up so that a wait never ends just short of the deadline.
            remainingMs = static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
            return EchoProgress::Waiting;
        }
        bool drained = false;
        if ((p.revents & POLLERR) != 0) {
            if (Read(true, reply, replySize, drained))
                return Answered(reply, status);
            if (drained) {
                // A socket error without a queued message: clear it, or poll
                // would report it again at once.
                int pending = 0;
                socklen_t len = sizeof pending;
                (void)getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &pending, &len);
            }
        }
        if ((p.revents & POLLIN) != 0 && Read(false, reply, replySize, drained))
            return Answered(reply, status);
    }
    Pending.active = false;
    Pending.timedOut = true;
    LastRoundTripUs = -1;
    status = IP_REQ_TIMED_OUT;
    return EchoProgress::Ended;
}

void PosixEchoService::StartOver() {
    // A late reply that arrived before this request is sent still counts as
    // one (it is taken with the next call of TakeLateReply); the queues are
    // drained after this.
    ReadForLateReply();
    Pending.timedOut = false;
    Pending.lateTaken = false;
}

void PosixEchoService::NoteLateReply(int64_t rttNs) {
    if (Pending.lateFound || Pending.lateTaken)
        return;
    Pending.lateFound = true;
    Pending.lateSequence = Pending.expected.sequence;
    Pending.lateRttUs = rttNs / 1000;
}

bool PosixEchoService::AwaitsLateReply() const {
    return !Pending.active && Pending.timedOut && !Pending.lateTaken;
}

void PosixEchoService::ReadForLateReply() {
    // Only while the request that timed out is the last one sent: no other
    // request's answer can be taken then.
    if (Pending.lateFound || !AwaitsLateReply())
        return;
    uint8_t record[EchoReplyRecordSize];
    for (int reads = 0; reads < MaxReadsPerCall && !Pending.lateFound; ++reads) {
        bool drained = false;
        (void)Read(false, record, sizeof record, drained);
        if (drained)
            break;
    }
}

bool PosixEchoService::TakeLateReply(uint16_t& sequence, int64_t& roundTripUs) {
    ReadForLateReply();
    if (!Pending.lateFound)
        return false;
    Pending.lateFound = false;
    Pending.lateTaken = true;
    sequence = Pending.lateSequence;
    roundTripUs = Pending.lateRttUs;
    return true;
}

EchoService::EchoProgress PosixEchoService::Answered(const uint8_t* reply, uint32_t& status) {
    Pending.active = false;
    TEchoReply record;
    std::memcpy(&record, reply, EchoReplyRecordSize);
    status = record.Status;
    if (!Pending.v6)
        LastSender = IpAddress::FromV4(record.Address);
    return EchoProgress::Answered;
}

uint32_t PosixEchoService::SendEcho(uint32_t destination, const uint8_t* request,
                                    uint16_t requestSize, uint8_t ttl, uint8_t* reply,
                                    uint32_t replySize, uint32_t timeoutMs, uint32_t& status) {
    if (Fd < 0) {
        status = IP_GENERAL_FAILURE;
        return 0;
    }
    if (reply == nullptr || replySize < EchoReplyRecordSize) {
        status = IP_BUF_TOO_SMALL;
        return 0;
    }
    if (!BeginEcho(destination, request, requestSize, ttl, timeoutMs, status))
        return 0;
    return WaitForAnswer(reply, replySize, status);
}

uint32_t PosixEchoService::SendEcho6(const IpAddress& destination, const uint8_t* request,
                                     uint16_t requestSize, uint8_t ttl, uint8_t* reply,
                                     uint32_t replySize, uint32_t timeoutMs, uint32_t& status) {
    if (Fd6 < 0) {
        status = IP_GENERAL_FAILURE;
        return 0;
    }
    if (reply == nullptr || replySize < EchoReplyRecordSize) {
        status = IP_BUF_TOO_SMALL;
        return 0;
    }
    if (!BeginEcho6(destination, request, requestSize, ttl, timeoutMs, status))
        return 0;
    return WaitForAnswer(reply, replySize, status);
}

uint32_t PosixEchoService::WaitForAnswer(uint8_t* reply, uint32_t replySize, uint32_t& status) {
    for (;;) {
        int remainingMs = 0;
        switch (ContinueEcho(reply, replySize, status, remainingMs)) {
        case EchoProgress::Answered:
            return 1;
        case EchoProgress::Ended:
            return 0;
        case EchoProgress::Waiting:
            break;
        }
        pollfd p{WaitDescriptor(), POLLIN, 0};
        if (poll(&p, 1, remainingMs) < 0 && errno != EINTR) {
            Pending.active = false;
            status = IP_GENERAL_FAILURE;
            return 0;
        }
    }
}

bool PosixEchoService::LookupName(const std::string& name, uint32_t& address, uint32_t& error) {
    return LookupHostName(name, address, error);
}

bool PosixEchoService::LookupAddress(const std::string& name, AddressFamily family,
                                     IpAddress& address, uint32_t& error) {
    return LookupHostAddress(name, family, address, error);
}

std::unique_ptr<EchoService> OpenSystemEchoService() {
    auto service = std::make_unique<PosixEchoService>();
    if (!service->is_open())
        throw TICMPException(std::string("Unable to get ping handle. ") + PingPermissionAdvice);
    return service;
}

uint32_t ParseDottedAddress(const std::string& text) {
    return inet_addr(text.c_str());
}

std::string FormatDottedAddress(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr)
        return std::string();
    return text;
}

namespace {

// The sockets library's code for a failed getaddrinfo.
uint32_t LookupErrorCode(int rc) {
    switch (rc) {
    case EAI_NONAME:
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        return 11001; // host not found
    case EAI_AGAIN:
        return 11002; // try again
    case EAI_FAIL:
        return 11003; // no recovery
#ifdef EAI_NODATA
    case EAI_NODATA:
        return 11004; // no data
#endif
    default:
        return 11003;
    }
}

// The first address of `family` that the resolver gives for `name`.
bool LookupFirst(const std::string& name, int family, int flags, sockaddr_storage& found,
                 uint32_t& error) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        error = LookupErrorCode(rc);
        return false;
    }
    const size_t size = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == family && a->ai_addr != nullptr && a->ai_addrlen >= size) {
            std::memcpy(&found, a->ai_addr, size);
            freeaddrinfo(list);
            error = 0;
            return true;
        }
    }
    freeaddrinfo(list);
    error = 11004; // no data
    return false;
}

IpAddress FromSockaddr6(const sockaddr_storage& storage) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, &storage, sizeof sin6);
    IpAddress address;
    address.family = IpAddress::Family::V6;
    std::memcpy(address.v6.data(), &sin6.sin6_addr, 16);
    address.scope = sin6.sin6_scope_id;
    return address;
}

} // namespace

bool LookupHostName(const std::string& name, uint32_t& address, uint32_t& error) {
    sockaddr_storage found{};
    if (!LookupFirst(name, AF_INET, 0, found, error))
        return false;
    sockaddr_in sin;
    std::memcpy(&sin, &found, sizeof sin);
    address = sin.sin_addr.s_addr;
    return true;
}

bool ParseIpv6Address(const std::string& text, IpAddress& address) {
    // Every IPv6 form has a colon; no IPv4 form, name or zone-less text does.
    if (text.find(':') == std::string::npos || text.find('\0') != std::string::npos)
        return false;
    sockaddr_storage found{};
    uint32_t error = 0;
    if (!LookupFirst(text, AF_INET6, AI_NUMERICHOST, found, error))
        return false;
    address = FromSockaddr6(found);
    return true;
}

std::string FormatIpAddress(const IpAddress& address) {
    switch (address.family) {
    case IpAddress::Family::V4:
        return FormatDottedAddress(address.v4);
    case IpAddress::Family::V6:
        break;
    case IpAddress::Family::None:
        return std::string();
    }
    in6_addr a;
    std::memcpy(&a, address.v6.data(), 16);
    char text[INET6_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET6, &a, text, sizeof text) == nullptr)
        return std::string();
    std::string result = text;
    if (address.scope != 0) {
        char name[IF_NAMESIZE] = {};
        result += '%';
        result += if_indextoname(address.scope, name) != nullptr ? std::string(name)
                                                                 : std::to_string(address.scope);
    }
    return result;
}

bool LookupHostAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) {
    if (family != AddressFamily::IPv6) {
        uint32_t v4 = 0;
        if (LookupHostName(name, v4, error)) {
            address = IpAddress::FromV4(v4);
            return true;
        }
        if (family == AddressFamily::IPv4)
            return false;
    }
    sockaddr_storage found{};
    uint32_t error6 = 0;
    if (LookupFirst(name, AF_INET6, 0, found, error6)) {
        address = FromSockaddr6(found);
        error = 0;
        return true;
    }
    if (family == AddressFamily::IPv6)
        error = error6;
    return false;
}

} // namespace tarvelo
