/*
 * Lets many destinations share one ICMP socket per address family by giving each request in flight
 * its own sequence number. Begin hands a request to Send, which enters the channel in the socket's
 * bySequence map. Read takes datagrams in batches, Dispatch finds the channel by sequence, and
 * Take checks the datagram and stores the answer. The channel's id then waits in Ready until
 * DeliverAnswers calls its listener, and ContinueEcho copies the answer out. The buffers, the maps
 * and the cached TTL are shared without a lock, so all calls have to come from one thread.
 */
#include "shared_echo_posix.h"

#include "icmp.h"
#include "icmp_packet.h"
#include "icmp_status.h"

#include <arpa/inet.h>
// Before the kernel's headers, which then leave out their copy of it.
#include <net/if.h>
// clang-format off
#include <linux/errqueue.h>
// clang-format on
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tarvelo {

namespace {

// Largest IPv4 datagram, plus room for the kernel's error-queue payload.
constexpr size_t DatagramRoom = 64 * 1024 + 512;
// Room for one datagram's control messages: the receive time, the TTL or hop limit, or an extended
// error with the address that follows it.
constexpr size_t ControlRoom = 256;
// Datagrams taken by one recvmmsg call.
constexpr unsigned Batch = 8;
// Datagrams read in one go, at most, so that a flood cannot hold the thread.
constexpr int MaxReadsPerCall = 256;
// Calls of ContinueEcho after the time-out that may still find the socket
// not yet empty; then the request has timed out all the same.
constexpr int MaxCallsAfterDeadline = 16;

// The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow: 2 s and 5
// ns give 2000000005.
int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

timespec Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t;
}

// Network byte order whatever the host's: the bytes 0x12 0x34 give 0x1234. Callers check the size
// first.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The sequence of the echo request that a datagram answers or quotes, as far
// as its layout shows; false when it cannot be one of ours. Whether it
// really answers that request is for the classifiers to say.
bool SequenceOf(const uint8_t* data, size_t size, bool v6, bool withIpHeader, bool errorQueue,
                uint16_t& sequence) {
    if (errorQueue) {
        // The quoted request, from its ICMP header on.
        if (size < IcmpHeaderSize)
            return false;
        // The sequence sits at bytes 6 and 7 of an echo header in ICMP and ICMPv6 alike, so both
        // families share this read.
        sequence = Read16(data + 6);
        return true;
    }
    size_t icmp = 0;
    if (withIpHeader) {
        if (size < Ipv4MinHeaderSize)
            return false;
        // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes. The
        // size check below then covers a header with options too.
        icmp = static_cast<size_t>(data[0] & 0x0F) * 4;
    }
    if (size < icmp + IcmpHeaderSize)
        return false;
    const uint8_t type = data[icmp];
    if (type == (v6 ? Icmp6EchoReply : IcmpEchoReply)) {
        sequence = Read16(data + icmp + 6);
        return true;
    }
    // An error quotes the request's IP header, then its ICMP header.
    size_t quoted = icmp + IcmpHeaderSize;
    // With a 20-byte outer header, the quoted IPv4 header starts at 20 + 8 = 28. If it has 20
    // bytes as well, the quoted ICMP header starts at 48 and the sequence at 54. ICMPv6 comes
    // without an outer header, so its 8 + 40 bytes lead to the same 48.
    if (v6) {
        quoted += Ipv6HeaderSize;
    } else {
        if (size < quoted + Ipv4MinHeaderSize)
            return false;
        quoted += static_cast<size_t>(data[quoted] & 0x0F) * 4;
    }
    // This is also the size check for the IPv6 path, which has read nothing of the quoted part so
    // far.
    if (size < quoted + IcmpHeaderSize)
        return false;
    sequence = Read16(data + quoted + 6);
    return true;
}

} // namespace

// A view of one received message. The pointers lead into Buffers and hold only until the next
// receive call, so Take copies whatever it keeps.
struct PosixSharedEchoSocket::Datagram {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool errorQueue = false;
    bool truncated = false;
    const sockaddr_storage* from = nullptr;
    const timespec* stamp = nullptr;
    // -1 means that no control message gave a TTL; the reply record then shows 0.
    int ttl = -1;
    const sock_extended_err* error = nullptr;
    timespec readReal{};
    timespec readMono{};
};

// One slot for each message of a batch, about half a megabyte of data room in all (8 * 66048
// bytes). ReadErrorQueue reuses slot 0, which works because Read calls it only after a recvmmsg
// that returned no datagrams.
struct PosixSharedEchoSocket::Buffers {
    // Left uninitialised: only the bytes the kernel writes are ever touched.
    std::unique_ptr<uint8_t[]> data{new uint8_t[Batch * DatagramRoom]};
    // Aligned so that the CMSG macros can walk the headers in place.
    alignas(cmsghdr) uint8_t control[Batch][ControlRoom];
    sockaddr_storage from[Batch];
    iovec iov[Batch];
    mmsghdr messages[Batch];
};

// One destination's service on the shared sockets.
class PosixSharedEchoSocket::Channel final : public EchoService {
public:
    // Begin leads to InFlight once the send has worked, Take to Answered, ContinueEcho to Ended,
    // and Abandon back to Idle from anywhere.
    enum class State {
        Idle,     // nothing sent, or the last request was cancelled
        InFlight, // sent, no answer yet
        Answered, // an answer waits to be collected by ContinueEcho
        Ended,    // over; its sequence stays held until the next request
    };

    Channel(PosixSharedEchoSocket* owner, uint64_t id) : Owner(owner), Id(id) {}
    // Takes this channel out of the owner's maps, which hold plain pointers to it. The owner's
    // destructor clears Owner, and then there is nothing left to undo.
    ~Channel() override {
        if (Owner != nullptr)
            Owner->Forget(*this);
    }

    // The blocking form: BeginEcho followed by Wait. The reply buffer is checked before anything
    // is sent, so no request goes out whose answer could not be stored.
    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                      uint32_t& status) override {
        if (reply == nullptr || replySize < EchoReplyRecordSize) {
            status = IP_BUF_TOO_SMALL;
            return 0;
        }
        if (!BeginEcho(destination, request, requestSize, ttl, timeoutMs, status))
            return 0;
        return Wait(reply, replySize, status);
    }
    uint32_t SendEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                       uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                       uint32_t& status) override {
        if (reply == nullptr || replySize < EchoReplyRecordSize) {
            status = IP_BUF_TOO_SMALL;
            return 0;
        }
        if (!BeginEcho6(destination, request, requestSize, ttl, timeoutMs, status))
            return 0;
        return Wait(reply, replySize, status);
    }

    // Follows the family of the last request, so it can change from one request to the next.
    // Without an IPv6 socket it names the IPv4 one.
    int WaitDescriptor() const override {
        if (Owner == nullptr)
            return -1;
        return V6 && Owner->V6.fd >= 0 ? Owner->V6.fd : Owner->V4.fd;
    }
    // True tells the caller that the listener will be called, so it needs no watch of its own on
    // the shared descriptor.
    bool SetAnswerListener(std::function<void()> answered) override {
        Listener = std::move(answered);
        return true;
    }

    bool BeginEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                   uint32_t timeoutMs, uint32_t& status) override {
        return Begin(IpAddress::FromV4(destination), request, requestSize, ttl, timeoutMs, status);
    }
    bool BeginEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                    uint8_t ttl, uint32_t timeoutMs, uint32_t& status) override {
        if (!destination.IsV6()) {
            // A refused call still drops the request before it, as Begin does for its own
            // refusals.
            Abandon();
            status = IP_GENERAL_FAILURE;
            return false;
        }
        return Begin(destination, request, requestSize, ttl, timeoutMs, status);
    }

    // Collects a stored answer, or reads the socket once and then decides between waiting and
    // timing out. It does not block itself: remainingMs tells the caller how long it may wait
    // before the next call.
    EchoProgress ContinueEcho(uint8_t* reply, uint32_t replySize, uint32_t& status,
                              int& remainingMs) override {
        remainingMs = 0;
        if (Owner == nullptr || (St != State::InFlight && St != State::Answered)) {
            status = IP_GENERAL_FAILURE;
            return EchoProgress::Ended;
        }
        if (reply == nullptr || replySize < EchoReplyRecordSize) {
            // The request is over, but TimedOut stays false, so no late reply is awaited for it.
            St = State::Ended;
            status = IP_BUF_TOO_SMALL;
            return EchoProgress::Ended;
        }
        if (St == State::InFlight) {
            // What already waits on the socket may answer this request: it
            // counts when it arrived in time, however late it is read.
            const bool drained = Owner->Read(Owner->SocketOf(V6));
            Owner->Announce();
            // Tested again because the read above may have reached Take on this very channel and
            // changed the state.
            if (St == State::InFlight) {
                const int64_t left = DeadlineNs - Nanoseconds(Now(CLOCK_MONOTONIC));
                if (left > 0) {
                    // Rounded up, so that a wait never ends just short of it.
                    remainingMs =
                        static_cast<int>(std::min<int64_t>((left + 999999) / 1000000, INT_MAX));
                    return EchoProgress::Waiting;
                }
                // remainingMs is still 0 here, so the caller returns without waiting. Sixteen such
                // calls are allowed; the seventeenth ends the request even if the socket is still
                // busy, so other hosts' traffic cannot keep it alive.
                if (!drained && ++CallsAfterDeadline <= MaxCallsAfterDeadline)
                    return EchoProgress::Waiting; // more waits to be read: come back at once
                St = State::Ended;
                TimedOut = true;
                LastRoundTripUs = -1;
                status = IP_REQ_TIMED_OUT;
                return EchoProgress::Ended;
            }
        }
        St = State::Ended;
        // A short buffer gets the record and as much of the echoed data as fits; the check above
        // made sure that the record itself fits.
        const size_t copied = std::min<size_t>(replySize, Answer.size());
        std::memcpy(reply, Answer.data(), copied);
        TEchoReply record;
        std::memcpy(&record, Answer.data(), EchoReplyRecordSize);
        // An ICMP error counts as an answer too: the result is still Answered, and only this
        // status tells it from an echo reply.
        status = record.Status;
        LastRoundTripUs = AnswerRttUs;
        LastSender = AnswerSender;
        return EchoProgress::Answered;
    }

    void CancelEcho() override { Abandon(); }

    bool TakeLateReply(uint16_t& sequence, int64_t& roundTripUs) override {
        // Read only while the request that timed out is the last one sent.
        if (!LateFound && AwaitsLateReply() && Owner != nullptr) {
            // Whatever this finds goes through Dispatch to Take, which sets LateFound if it is the
            // reply wanted here.
            Owner->Read(Owner->SocketOf(V6));
            Owner->Announce();
        }
        if (!LateFound)
            return false;
        LateFound = false;
        LateTaken = true;
        sequence = LateSequence;
        roundTripUs = LateRttUs;
        return true;
    }
    // Holding matters because a reply is found by its sequence: once that is released, a late
    // reply no longer leads to this channel.
    bool AwaitsLateReply() const override {
        return St == State::Ended && TimedOut && !LateTaken && Holding;
    }
    IpAddress LastReplyAddress() const override { return LastSender; }
    int64_t LastRoundTripMicroseconds() const override { return LastRoundTripUs; }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        return LookupHostName(name, address, error);
    }
    bool LookupAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) override {
        return LookupHostAddress(name, family, address, error);
    }

    // Takes a datagram read for this request's sequence: true when it
    // answers the request in time (then kept for ContinueEcho).
    bool Take(const Socket& socket, const Datagram& d, uint16_t sequence) {
        if (sequence != Sequence)
            return false;
        // After the time-out only a late reply is of interest.
        if (St != State::InFlight && !(St == State::Ended && TimedOut && !LateFound && !LateTaken))
            return false;
        // A cut datagram cannot be compared in full. It is dropped and the request keeps waiting.
        if (d.truncated)
            return false;
        timespec stamp{};
        // Copied out because control data need not be aligned for a timespec.
        if (d.stamp != nullptr)
            std::memcpy(&stamp, d.stamp, sizeof stamp);
        // Both clocks go in: the kernel's receive stamp is wall-clock time and has to be compared
        // with SentReal, while the monotonic pair is unaffected by clock changes.
        const int64_t rttNs = RoundTripNanoseconds(
            SentReal, SentMono, d.stamp != nullptr ? &stamp : nullptr, d.readReal, d.readMono);
        const auto rttMs = static_cast<uint32_t>(std::min<int64_t>(rttNs / 1000000, UINT32_MAX));
        // Compared in whole milliseconds: 1000.9 ms becomes 1000 and is still in time for a
        // time-out of 1000.
        const bool inTime = rttMs <= TimeoutMs;
        sockaddr_in from4{};
        sockaddr_in6 from6{};
        if (V6)
            std::memcpy(&from6, d.from, sizeof from6);
        else
            std::memcpy(&from4, d.from, sizeof from4);

        uint32_t address = 0; // the record's sender (IPv4)
        IpAddress sender;
        uint32_t status = IP_SUCCESS;
        const uint8_t* data = nullptr;
        size_t dataSize = 0;
        int ttl = d.ttl;
        if (!V6) {
            const uint32_t source = from4.sin_family == AF_INET ? from4.sin_addr.s_addr : 0;
            if (d.errorQueue) {
                // The error queue also carries errors raised on this host, which have another
                // origin and are no answer from the network.
                if (d.error == nullptr || d.error->ee_origin != SO_EE_ORIGIN_ICMP)
                    return false;
                // For a message from the error queue, the address beside it is the one the request
                // was sent to, not the sender of the error. That is why it is compared with the
                // destination.
                if (source != Expected.destination || !QuotesEchoRequest(d.data, d.size, Expected))
                    return false;
                // The host that reported the error, often a router on the way, follows the
                // extended error in memory. ReadErrorQueue has checked that the control message is
                // long enough for it.
                sockaddr_in offender{};
                std::memcpy(&offender, SO_EE_OFFENDER(d.error), sizeof offender);
                address = offender.sin_family == AF_INET ? offender.sin_addr.s_addr : 0;
                status = StatusForIcmpError(d.error->ee_type, d.error->ee_code);
            } else {
                // Unlike an echo reply, an error may come from any router, so the source is left
                // for the classifier to weigh instead of being compared here.
                const PacketClass pc =
                    ClassifyIcmpPacket(d.data, d.size, socket.raw, source, Expected);
                if (pc.verdict == PacketVerdict::Ignore)
                    return false;
                address = pc.source;
                // A raw IPv4 socket delivers the IP header, so the TTL is taken from there. A
                // datagram socket has it from the control message, already in `ttl`.
                if (socket.raw)
                    ttl = pc.ttl;
                if (pc.verdict == PacketVerdict::EchoReply) {
                    data = d.data + pc.dataOffset;
                    dataSize = pc.dataSize;
                } else {
                    status = StatusForIcmpError(pc.errorType, pc.errorCode);
                }
            }
            sender = IpAddress::FromV4(address);
        } else {
            // Zones are compared only when both sides name one: 2 against 3 is a mismatch, 0
            // against 3 is not. A link-local destination given without a zone can therefore still
            // be matched.
            const bool fromDestination =
                from6.sin6_family == AF_INET6 &&
                std::memcmp(&from6.sin6_addr, Expected.destination6, 16) == 0 &&
                (Scope == 0 || from6.sin6_scope_id == 0 || from6.sin6_scope_id == Scope);
            sender.family = IpAddress::Family::V6;
            if (d.errorQueue) {
                if (d.error == nullptr || d.error->ee_origin != SO_EE_ORIGIN_ICMP6)
                    return false;
                if (!fromDestination || !QuotesEcho6Request(d.data, d.size, Expected))
                    return false;
                sockaddr_in6 offender{};
                std::memcpy(&offender, SO_EE_OFFENDER(d.error), sizeof offender);
                // If the kernel names no offender, the sender keeps its all-zero address and the
                // status is still reported.
                if (offender.sin6_family == AF_INET6) {
                    std::memcpy(sender.v6.data(), &offender.sin6_addr, 16);
                    sender.scope = offender.sin6_scope_id;
                }
                status = StatusForIcmp6Error(d.error->ee_type, d.error->ee_code);
            } else {
                const PacketClass pc =
                    ClassifyIcmp6Packet(d.data, d.size, fromDestination, Expected);
                if (pc.verdict == PacketVerdict::Ignore)
                    return false;
                std::memcpy(sender.v6.data(), &from6.sin6_addr, 16);
                sender.scope = from6.sin6_scope_id;
                if (pc.verdict == PacketVerdict::EchoReply) {
                    data = d.data + pc.dataOffset;
                    dataSize = pc.dataSize;
                } else {
                    status = StatusForIcmp6Error(pc.errorType, pc.errorCode);
                }
            }
        }
        // Arrived after the time-out: as late as one that never came. An echo
        // reply is kept as the request's late reply, told at once when the
        // request has ended, otherwise once it ends.
        if (!inTime || St != State::InFlight) {
            // `data` is null for an ICMP error but not for an echo reply, even one with an empty
            // payload, so errors do not become late replies. A datagram that was in time but read
            // after the request ended is dropped as well.
            if (inTime || data == nullptr || LateFound || LateTaken)
                return false;
            LateFound = true;
            LateSequence = Sequence;
            LateRttUs = rttNs / 1000;
            // True lets Dispatch queue the channel now. A request still in flight gets false and
            // goes on until ContinueEcho times it out.
            return St == State::Ended;
        }

        TEchoReply record;
        record.Address = address;
        record.Status = status;
        record.RoundTripTime = rttMs;
        // The record's field has 16 bits, so larger sizes are capped at 65535.
        record.DataSize = static_cast<uint16_t>(std::min<size_t>(dataSize, 0xFFFF));
        record.Options.Ttl = ttl >= 0 ? static_cast<uint8_t>(ttl) : 0;
        // Laid out as ContinueEcho hands it over: the record first, the echoed data right behind
        // it.
        Answer.resize(EchoReplyRecordSize + dataSize);
        std::memcpy(Answer.data(), &record, EchoReplyRecordSize);
        if (dataSize != 0)
            std::memcpy(Answer.data() + EchoReplyRecordSize, data, dataSize);
        // Finer than the record: 12345678 ns is 12 ms there and 12345 µs here.
        AnswerRttUs = rttNs / 1000;
        AnswerSender = sender;
        // From here on a duplicate of the same reply is refused, because the state is no longer
        // InFlight.
        St = State::Answered;
        return true;
    }

    // Called by the owner once an answer is delivered.
    void Deliver() {
        // The channel may have been queued and its answer then collected by ContinueEcho before
        // delivery. The state is Ended by then, and the listener is not called for it again.
        if ((St == State::Answered || LateFound) && Listener)
            Listener();
    }

    PosixSharedEchoSocket* Owner;
    // Ready stores this number instead of a pointer, so an entry for a destroyed channel is
    // recognised and skipped.
    const uint64_t Id;
    State St = State::Idle;
    bool V6 = false;
    bool Queued = false; // in the owner's list of answers to deliver
    // True while the owner's bySequence map has an entry for this channel.
    bool Holding = false;
    uint16_t Sequence = 0;
    // Its data pointer leads into Payload, so changing Payload means setting the pointer and the
    // size again, as Begin does.
    EchoExpectation Expected;
    std::vector<uint8_t> Payload;
    uint32_t Scope = 0;
    timespec SentReal{};
    timespec SentMono{};
    // On the monotonic clock, so a change of the system time neither shortens nor extends the
    // wait.
    int64_t DeadlineNs = 0;
    uint32_t TimeoutMs = 0;
    int CallsAfterDeadline = 0;
    // The last request ended with its time-out; its late reply was found
    // and not yet taken; it was taken (one per request).
    bool TimedOut = false;
    bool LateFound = false;
    bool LateTaken = false;
    uint16_t LateSequence = 0;
    int64_t LateRttUs = 0;

private:
    bool Begin(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
               uint8_t ttl, uint32_t timeoutMs, uint32_t& status) {
        // Comes first because Release finds the socket through V6, which is overwritten further
        // down with the new request's family.
        Abandon();
        LastRoundTripUs = -1;
        status = IP_SUCCESS;
        if (Owner == nullptr) {
            status = IP_GENERAL_FAILURE;
            return false;
        }
        if (requestSize != 0 && request == nullptr) {
            status = IP_BAD_REQ;
            return false;
        }
        // The kernel cannot send a datagram with a TTL (hop limit) of 0.
        if (ttl == 0) {
            status = IP_BAD_REQ;
            return false;
        }
        V6 = destination.IsV6();
        // A copy, because replies are compared with the payload long after the caller's buffer may
        // be gone.
        Payload.assign(request, request + requestSize);
        Expected = EchoExpectation{};
        if (V6)
            std::memcpy(Expected.destination6, destination.v6.data(), 16);
        else
            Expected.destination = destination.v4;
        Expected.data = Payload.data();
        Expected.dataSize = Payload.size();
        Scope = V6 ? destination.scope : 0;
        TimeoutMs = timeoutMs;
        CallsAfterDeadline = 0;
        if (!Owner->Send(*this, destination, Payload.data(), requestSize, ttl, status))
            return false;
        // Counted from SentMono, which Send sets again when it has to repeat the send. The cast
        // comes before the multiplication: 5000 ms is 5000000000 ns, more than 32 bits hold.
        DeadlineNs = Nanoseconds(SentMono) + static_cast<int64_t>(timeoutMs) * 1000000;
        // Set after the send without missing a fast reply: nothing reads the socket between the
        // successful sendto and this line.
        St = State::InFlight;
        return true;
    }

    // Forgets the request; its sequence is free for others again.
    void Abandon() {
        St = State::Idle;
        TimedOut = false;
        LateTaken = false;
        if (Owner != nullptr)
            Owner->Release(*this);
    }

    uint32_t Wait(uint8_t* reply, uint32_t replySize, uint32_t& status) {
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
            // The descriptor is shared, so poll also wakes for other requests' datagrams.
            // ContinueEcho then reports Waiting again with the time that is left. An interrupted
            // poll takes the same way round the loop.
            pollfd p{WaitDescriptor(), POLLIN, 0};
            if (poll(&p, 1, remainingMs) < 0 && errno != EINTR) {
                Abandon();
                status = IP_GENERAL_FAILURE;
                return 0;
            }
        }
    }

    std::function<void()> Listener;
    std::vector<uint8_t> Answer; // record and echoed data
    // Time and sender of the stored answer, kept apart from the Last values until ContinueEcho
    // collects it.
    int64_t AnswerRttUs = -1;
    IpAddress AnswerSender;
    int64_t LastRoundTripUs = -1;
    IpAddress LastSender;
};

PosixSharedEchoSocket::PosixSharedEchoSocket(PosixEchoService::Choice choice)
    : Sockets(std::make_unique<PosixEchoService>(choice)), SendBuffer(IcmpHeaderSize + 0xFFFF),
      Receive(std::make_unique<Buffers>()) {
    // The descriptors are borrowed: the PosixEchoService in Sockets opened them and has to live as
    // long as they are used.
    V4.fd = Sockets->descriptor();
    V4.raw = Sockets->kind() == PosixEchoService::SocketKind::Raw;
    V4.identifier = Sockets->identifier();
    // On a raw socket our own identifier goes out unchanged. On a datagram socket the kernel
    // replaces it, so it stays unknown until Send has asked for the local port.
    V4.identifierKnown = V4.raw;
    V6.fd = Sockets->descriptor6();
    V6.v6 = true;
    V6.raw = Sockets->kind6() == PosixEchoService::SocketKind::Raw;
    V6.identifier = Sockets->identifier6();
    V6.identifierKnown = V6.raw;
    for (unsigned i = 0; i < Batch; ++i) {
        // The data slots are set once for good, since the kernel does not change an iovec: slot 2
        // starts at 2 * 66048 = 132096.
        Receive->iov[i] = iovec{Receive->data.get() + i * DatagramRoom, DatagramRoom};
        std::memset(&Receive->messages[i], 0, sizeof(mmsghdr));
    }
}

PosixSharedEchoSocket::~PosixSharedEchoSocket() {
    // Services still around send nothing more.
    for (auto& [id, channel] : Channels)
        channel->Owner = nullptr;
}

std::unique_ptr<EchoService> PosixSharedEchoSocket::NewService() {
    // Ids are counted up and not handed out again, so an old entry in Ready cannot mean a newer
    // channel.
    const uint64_t id = ++NextChannelId;
    auto channel = std::make_unique<Channel>(this, id);
    // A plain pointer, since the caller owns the service; the channel's destructor removes the
    // entry.
    Channels.emplace(id, channel.get());
    return channel;
}

std::vector<int> PosixSharedEchoSocket::Descriptors() const {
    std::vector<int> fds;
    if (V4.fd >= 0)
        fds.push_back(V4.fd);
    if (V6.fd >= 0)
        fds.push_back(V6.fd);
    return fds;
}

bool PosixSharedEchoSocket::Send(Channel& channel, const IpAddress& destination,
                                 const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                                 uint32_t& status) {
    Socket& socket = SocketOf(destination.IsV6());
    if (socket.fd < 0) {
        status = IP_GENERAL_FAILURE;
        return false;
    }
    const int ttlValue = ttl;
    // The TTL belongs to the socket, not to the request. Channels with different TTLs therefore
    // have to set it before their sends, and remembering the last value saves the call when it has
    // not changed.
    if (ttlValue != socket.ttl) {
        const int rc =
            socket.v6
                ? setsockopt(socket.fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttlValue, sizeof ttlValue)
                : setsockopt(socket.fd, IPPROTO_IP, IP_TTL, &ttlValue, sizeof ttlValue);
        if (rc != 0) {
            status = IP_GENERAL_FAILURE;
            return false;
        }
        socket.ttl = ttlValue;
    }
    // The next sequence that no request holds.
    if (socket.bySequence.size() >= 0x10000) {
        status = IP_NO_RESOURCES;
        return false;
    }
    uint16_t sequence = 0;
    // Counts on from the last sequence used and wraps from 65535 to 0, so a freed number is not
    // reused at once and a stray reply to it is less likely to meet a new request.
    do
        sequence = ++socket.nextSequence;
    while (socket.bySequence.count(sequence) != 0);

    const size_t length = socket.v6 ? BuildEcho6Request(socket.identifier, sequence, request,
                                                        requestSize, SendBuffer.data())
                                    : BuildEchoRequest(socket.identifier, sequence, request,
                                                       requestSize, SendBuffer.data());
    sockaddr_storage to{};
    socklen_t toSize = 0;
    if (socket.v6) {
        sockaddr_in6 to6{};
        to6.sin6_family = AF_INET6;
        std::memcpy(&to6.sin6_addr, destination.v6.data(), 16);
        to6.sin6_scope_id = destination.scope;
        std::memcpy(&to, &to6, sizeof to6);
        toSize = sizeof to6;
    } else {
        sockaddr_in to4{};
        to4.sin_family = AF_INET;
        to4.sin_addr.s_addr = destination.v4;
        std::memcpy(&to, &to4, sizeof to4);
        toSize = sizeof to4;
    }
    // Taken before the send, so that a reply cannot seem to arrive before its request left.
    channel.SentMono = Now(CLOCK_MONOTONIC);
    channel.SentReal = Now(CLOCK_REALTIME);
    ssize_t sent;
    for (int attempt = 0;; ++attempt) {
        do {
            sent = sendto(socket.fd, SendBuffer.data(), length, 0, reinterpret_cast<sockaddr*>(&to),
                          toSize);
        } while (sent < 0 && errno == EINTR);
        // One repeat at most: the first failure goes on to the read below, the second leaves the
        // loop.
        if (sent >= 0 || attempt == 1)
            break;
        // The kernel fails a send with the error an ICMP message about an
        // earlier request left on the socket (another destination's): that
        // message is read and handed over, then the send is tried once more.
        Read(socket);
        Announce();
        // Stamped again, or the time spent reading would count as part of the round trip.
        channel.SentMono = Now(CLOCK_MONOTONIC);
        channel.SentReal = Now(CLOCK_REALTIME);
    }
    if (sent < 0) {
        // errno is still that of the last sendto, as no other call comes between it and this line.
        status = socket.v6 ? StatusForSendError6(errno) : StatusForSendError(errno);
        return false;
    }
    if (!socket.identifierKnown) {
        // The kernel put the socket's local port into the identifier field.
        sockaddr_storage local{};
        socklen_t len = sizeof local;
        // Asked after the send because an unbound socket gets its port with the first one. If the
        // call fails, checkIdentifier stays false for this request and the next send asks again.
        if (getsockname(socket.fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            if (socket.v6) {
                sockaddr_in6 l6{};
                std::memcpy(&l6, &local, sizeof l6);
                socket.identifier = ntohs(l6.sin6_port);
            } else {
                sockaddr_in l4{};
                std::memcpy(&l4, &local, sizeof l4);
                socket.identifier = ntohs(l4.sin_port);
            }
            socket.identifierKnown = true;
        }
    }
    channel.Expected.identifier = socket.identifier;
    channel.Expected.checkIdentifier = socket.identifierKnown;
    channel.Expected.sequence = sequence;
    channel.Sequence = sequence;
    channel.Holding = true;
    // Entered only after a successful send, so a failed one holds no sequence and needs no
    // Release.
    socket.bySequence.emplace(sequence, &channel);
    return true;
}

// May be called repeatedly: without Holding it does nothing. The pointer is compared as well, so
// that only the channel's own entry is erased.
void PosixSharedEchoSocket::Release(Channel& channel) {
    if (!channel.Holding)
        return;
    channel.Holding = false;
    Socket& socket = SocketOf(channel.V6);
    const auto found = socket.bySequence.find(channel.Sequence);
    if (found != socket.bySequence.end() && found->second == &channel)
        socket.bySequence.erase(found);
}

void PosixSharedEchoSocket::Forget(Channel& channel) {
    Release(channel);
    Channels.erase(channel.Id);
}

void PosixSharedEchoSocket::Queue(Channel& channel) {
    // A channel stands in Ready at most once, however many datagrams arrive for it before
    // delivery.
    if (channel.Queued)
        return;
    channel.Queued = true;
    Ready.push_back(channel.Id);
}

// Only asks for a delivery. The handler has to put DeliverAnswers off until later: Send calls this
// while SendBuffer holds a request it is about to repeat, and a listener that starts another
// request would overwrite it.
void PosixSharedEchoSocket::Announce() {
    // Answers for others, found while reading for one request or before a
    // send, go out from the event loop.
    if (!Ready.empty() && OnAnswersWaiting)
        OnAnswersWaiting();
}

void PosixSharedEchoSocket::ReadReady(int fd) {
    if (fd == V4.fd)
        Read(V4);
    else if (fd == V6.fd)
        Read(V6);
    // Runs for an unknown descriptor too, and also hands out answers left from earlier reads.
    DeliverAnswers();
}

void PosixSharedEchoSocket::DeliverAnswers() {
    std::vector<uint64_t> batch;
    // Listeners may start new requests, whose reads queue further channels. Those go into the
    // emptied Ready and wait for the next call, so this loop stays finite.
    batch.swap(Ready);
    for (size_t i = 0; i < batch.size(); ++i) {
        // Looked up afresh each time, because the listener called before may have destroyed this
        // service.
        const auto found = Channels.find(batch[i]);
        if (found == Channels.end())
            continue;
        Channel& channel = *found->second;
        // Cleared before the call, so that an answer found while the listener runs can queue the
        // channel again. The channel is not touched after Deliver, which may have ended its life.
        channel.Queued = false;
        try {
            channel.Deliver();
        } catch (...) {
            // The rest are delivered at the next call.
            for (size_t j = i + 1; j < batch.size(); ++j)
                Ready.push_back(batch[j]);
            // The channels put back still have Queued set, which agrees with their being in Ready.
            throw;
        }
    }
}

// Returns true once the queue is empty. Another error, or reaching the read limit, gives false,
// and ContinueEcho then allows for more to come.
bool PosixSharedEchoSocket::ReadErrorQueue(Socket& socket) {
    Buffers& b = *Receive;
    for (int reads = 0; reads < MaxReadsPerCall; ++reads) {
        msghdr msg{};
        msg.msg_name = &b.from[0];
        msg.msg_namelen = sizeof b.from[0];
        msg.msg_iov = &b.iov[0];
        msg.msg_iovlen = 1;
        msg.msg_control = b.control[0];
        msg.msg_controllen = ControlRoom;
        const ssize_t n = recvmsg(socket.fd, &msg, MSG_DONTWAIT | MSG_ERRQUEUE);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        Datagram d;
        d.readReal = Now(CLOCK_REALTIME);
        d.readMono = Now(CLOCK_MONOTONIC);
        d.data = b.data.get();
        d.size = static_cast<size_t>(n);
        d.errorQueue = true;
        d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
        d.from = &b.from[0];
        // The lengths are checked with the offender's address included, since Take copies it from
        // behind the extended error.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                c->cmsg_len >= CMSG_LEN(sizeof(timespec)))
                d.stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
            else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR &&
                     c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in)))
                d.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
            else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR &&
                     c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in6)))
                d.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
        Dispatch(socket, d);
    }
    return false;
}

// Returns whether the socket was read until empty. ContinueEcho relies on this before it calls a
// request timed out.
bool PosixSharedEchoSocket::Read(Socket& socket) {
    if (socket.fd < 0)
        return true;
    // A datagram socket's error queue is read when a read reports the error
    // that the kernel sets with each message it queues there, and when a
    // read finds nothing at all (the socket became readable for a reason).
    bool drained = true;
    bool found = false;
    Buffers& b = *Receive;
    for (int reads = 0; reads < MaxReadsPerCall;) {
        // Set up anew for each call, because the kernel overwrites the name and control lengths
        // and the flags with what it delivered.
        for (unsigned i = 0; i < Batch; ++i) {
            msghdr& msg = b.messages[i].msg_hdr;
            msg.msg_name = &b.from[i];
            msg.msg_namelen = sizeof b.from[i];
            msg.msg_iov = &b.iov[i];
            msg.msg_iovlen = 1;
            msg.msg_control = b.control[i];
            msg.msg_controllen = ControlRoom;
            msg.msg_flags = 0;
            b.messages[i].msg_len = 0;
        }
        const int n = recvmmsg(socket.fd, b.messages, Batch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!found && !socket.raw)
                    drained = ReadErrorQueue(socket) && drained;
                return drained;
            }
            // A pending socket error, now cleared: its message waits on the
            // error queue.
            if (!socket.raw)
                drained = ReadErrorQueue(socket) && drained;
            // Keeps the next empty read from going through the error queue a second time. Counting
            // the error in `reads` bounds a run of errors like a run of datagrams.
            found = true;
            ++reads;
            continue;
        }
        found = true;
        // One pair of times serves the whole batch, taken as soon as the call returns so that
        // handling the first datagrams does not make the later ones look slower.
        const timespec readReal = Now(CLOCK_REALTIME);
        const timespec readMono = Now(CLOCK_MONOTONIC);
        for (int i = 0; i < n; ++i) {
            msghdr& msg = b.messages[i].msg_hdr;
            Datagram d;
            d.readReal = readReal;
            d.readMono = readMono;
            d.data = b.data.get() + static_cast<size_t>(i) * DatagramRoom;
            d.size = b.messages[i].msg_len;
            d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
            d.from = &b.from[i];
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
                    c->cmsg_len >= CMSG_LEN(sizeof(timespec)))
                    d.stamp = reinterpret_cast<const timespec*>(CMSG_DATA(c));
                else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                         c->cmsg_len >= CMSG_LEN(sizeof(int)))
                    std::memcpy(&d.ttl, CMSG_DATA(c), sizeof d.ttl);
                else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT &&
                         c->cmsg_len >= CMSG_LEN(sizeof(int)))
                    std::memcpy(&d.ttl, CMSG_DATA(c), sizeof d.ttl);
            }
            // Has to finish before the next recvmmsg, which fills the same slots again.
            Dispatch(socket, d);
        }
        reads += n;
        // Fewer than asked for: nothing more waited.
        if (static_cast<unsigned>(n) < Batch)
            return drained;
    }
    // The limit was reached after, say, 32 full batches of 8, and more may be waiting.
    return false;
}

void PosixSharedEchoSocket::Dispatch(Socket& socket, const Datagram& d) {
    uint16_t sequence = 0;
    // Of the sockets here, only a raw IPv4 one puts the IP header before the ICMP message.
    if (!SequenceOf(d.data, d.size, socket.v6, socket.raw && !socket.v6, d.errorQueue, sequence))
        return;
    const auto found = socket.bySequence.find(sequence);
    // No request holds this sequence: it was released, or the datagram belongs to another program,
    // as a raw socket sees those too.
    if (found == socket.bySequence.end())
        return;
    Channel& channel = *found->second;
    if (channel.Take(socket, d, sequence) && channel.Queued == false)
        Queue(channel);
}

// Whether IPv4 or IPv6 sockets came up is for is_open to judge; on a refusal the half-built object
// is freed as the exception leaves.
std::unique_ptr<SharedEchoSocket> OpenSharedEchoSocket() {
    auto shared = std::make_unique<PosixSharedEchoSocket>();
    if (!shared->is_open())
        throw TICMPException(std::string("Unable to get ping handle. ") + PingPermissionAdvice);
    return shared;
}

} // namespace tarvelo
