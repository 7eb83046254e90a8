#pragma once

#include "ip_address.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvelo {

// The operating system's side of the ICMP engine: what one ICMP handle of the
// system library offers, plus the name lookup. The engine owns one.
class EchoService {
public:
    virtual ~EchoService() = default;

    // Sends one echo request to `destination` (network byte order) carrying
    // `requestSize` bytes of `request` with the given TTL, and waits at most
    // `timeoutMs` for the answer. On an answer (an echo reply, or an ICMP error
    // about this request) writes one TEchoReply record followed by the echoed
    // data into `reply` (`replySize` bytes, at least the record's 28) and
    // returns 1; `status` is then the record's status. Otherwise returns 0 and
    // sets `status` to the reason (11010 for a time-out).
    virtual uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                              uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                              uint32_t& status) = 0;

    // The same request without waiting, for callers that wait on an event
    // loop. A service that can do this has a descriptor that becomes readable
    // when an answer may be waiting; one that cannot returns -1, and is used
    // through SendEcho only.
    virtual int WaitDescriptor() const { return -1; }

    enum class EchoProgress {
        Answered, // one record written into the reply buffer, as by SendEcho
        Ended,    // no answer: `status` says why (11010 once the time-out passed)
        Waiting,  // nothing yet: call again when the descriptor is readable or
                  // after `remainingMs`, whichever comes first
    };

    // Sends the request and returns at once. True when an answer is awaited;
    // false when the request failed already (`status` says why). `request`
    // must stay valid until the request has ended.
    virtual bool BeginEcho(uint32_t /*destination*/, const uint8_t* /*request*/,
                           uint16_t /*requestSize*/, uint8_t /*ttl*/, uint32_t /*timeoutMs*/,
                           uint32_t& status) {
        status = 11050; // general failure: this service cannot wait on its own
        return false;
    }

    // Reads what has arrived for the request begun last, by SendEcho's rules:
    // an answer counts when it arrived within the time-out, even if read
    // later. Reads a bounded number of datagrams per call, so that a flood
    // cannot hold the caller.
    virtual EchoProgress ContinueEcho(uint8_t* /*reply*/, uint32_t /*replySize*/, uint32_t& status,
                                      int& remainingMs) {
        status = 11050;
        remainingMs = 0;
        return EchoProgress::Ended;
    }

    // The same two ways of sending for an IPv6 destination: an ICMPv6 echo
    // request with `ttl` as its hop limit, answered through ContinueEcho. The
    // record's Address is 0 (it has room for IPv4 only): LastReplyAddress()
    // names the sender. A service without IPv6 refuses with 11050.
    virtual uint32_t SendEcho6(const IpAddress& /*destination*/, const uint8_t* /*request*/,
                               uint16_t /*requestSize*/, uint8_t /*ttl*/, uint8_t* /*reply*/,
                               uint32_t /*replySize*/, uint32_t /*timeoutMs*/, uint32_t& status) {
        status = 11050;
        return 0;
    }
    virtual bool BeginEcho6(const IpAddress& /*destination*/, const uint8_t* /*request*/,
                            uint16_t /*requestSize*/, uint8_t /*ttl*/, uint32_t /*timeoutMs*/,
                            uint32_t& status) {
        status = 11050;
        return false;
    }
    // Sender of the last answer, of either family; no family when unknown.
    virtual IpAddress LastReplyAddress() const { return IpAddress{}; }

    // Forgets the request begun last; whatever arrives for it is dropped.
    virtual void CancelEcho() {}

    // Late replies: an echo reply to the request that ended last with its
    // time-out, arriving after the time-out and before another request was
    // sent. It is no answer; a service that can tell reports it through here,
    // once per request. True with the request's sequence and the round-trip
    // time when one was found; reads what waits on the socket (a bounded
    // number of datagrams) while one may still come.
    virtual bool TakeLateReply(uint16_t& /*sequence*/, int64_t& /*roundTripUs*/) { return false; }
    // Whether the request that ended last timed out and its late reply has
    // not been reported: then watch WaitDescriptor() (or wait for the answer
    // listener) and call TakeLateReply.
    virtual bool AwaitsLateReply() const { return false; }

    // A service whose socket is read by someone else (one socket shared by
    // many services) takes `answered` and calls it when the request begun
    // last has an answer for ContinueEcho, or a late reply waits for
    // TakeLateReply; its user then waits only for that
    // call or the time-out, never on WaitDescriptor(). The call comes from the
    // event loop that reads the socket, never from inside a call of the
    // service. False when the service has no such way (the default).
    virtual bool SetAnswerListener(std::function<void()> /*answered*/) { return false; }

    // Round-trip time of the last answer in microseconds, from the same
    // readings as the record's milliseconds; -1 when unknown.
    virtual int64_t LastRoundTripMicroseconds() const { return -1; }

    // Looks `name` up as an IPv4 host name. On success stores the first
    // address (network byte order) and returns true; otherwise stores the
    // lookup error as the system's sockets library would report it (11001 host
    // not found, 11002 try again, 11003 no recovery, 11004 no data).
    virtual bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) = 0;

    // Looks `name` up with LookupHostAddress's rules for `family`. A service
    // that knows IPv4 only answers through LookupName and finds no IPv6 host.
    virtual bool LookupAddress(const std::string& name, AddressFamily family, IpAddress& address,
                               uint32_t& error) {
        if (family == AddressFamily::IPv6) {
            error = 11004; // no data
            return false;
        }
        uint32_t found = 0;
        if (!LookupName(name, found, error))
            return false;
        address = IpAddress::FromV4(found);
        return true;
    }
};

// Opens the system's ICMP facility. Throws TICMPException with the words of
// the step that failed.
std::unique_ptr<EchoService> OpenSystemEchoService();

// Dotted address text to an address in network byte order, with the sockets
// library's inet_addr rules (also "a", "a.b", "a.b.c", octal and hexadecimal
// parts); 0xFFFFFFFF (INADDR_NONE) for anything else.
uint32_t ParseDottedAddress(const std::string& text);

// Canonical dotted-decimal text of an address in network byte order.
std::string FormatDottedAddress(uint32_t address);

// Looks `name` up as an IPv4 host name with the system's resolver (hosts file,
// DNS): the first address in network byte order, or the sockets library's
// error code (11001 host not found, 11002 try again, 11003 no recovery, 11004
// no data). Safe on any thread.
bool LookupHostName(const std::string& name, uint32_t& address, uint32_t& error);

constexpr uint32_t AddressNone = 0xFFFFFFFFu;

} // namespace tarvelo
