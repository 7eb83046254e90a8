#pragma once

#include <cstdint>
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

    // Looks `name` up as an IPv4 host name. On success stores the first
    // address (network byte order) and returns true; otherwise stores the
    // lookup error as the system's sockets library would report it (11001 host
    // not found, 11002 try again, 11003 no recovery, 11004 no data).
    virtual bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) = 0;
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
