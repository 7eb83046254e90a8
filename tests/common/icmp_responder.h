#pragma once

// A user-space ICMP echo responder for tests and benchmarks.
//
// It stands in for a remote host (or a hostile or broken one) inside a private
// network namespace: it reads every echo request that arrives there on a raw
// socket and answers it following a script, writing whole IPv4 (or IPv6)
// datagrams itself (IP_HDRINCL, IPV6_HDRINCL) so that it can also answer from
// another address, with any checksum. Switch the kernel's own echo replies off
// first (net.ipv4.icmp_echo_ignore_all = 1, net.ipv6.icmp.echo_ignore_all = 1),
// or the pinger sees two answers. It needs CAP_NET_RAW, which a test has in a
// network namespace of its own (see namespaces.h).
//
// One responder answers one family: ICMP echo requests to IPv4 addresses, or
// (IcmpResponder(IpAddress::Family::V6)) ICMPv6 echo requests (type 128) to
// IPv6 addresses. The script is the same for both; each packet kind becomes
// the family's own message (see below), TTL means the hop limit, and an error
// quotes the request's IPv6 header where it would quote the IPv4 one.
//
// Script: one step per echo request, in order of arrival; after the last step
// every request gets the `then` step (by default one plain reply). A step is
// a list of packets sent in answer to that one request; an empty step answers
// nothing. Each packet is an echo reply or an ICMP error that quotes the
// request, with optional faults and a hold (delay) counted from the kernel's
// receive time of the request. Holds of different packets overlap: a held
// answer does not delay answers to later requests.
//
// Steps also have a text form, used by the command-line tool and handy in test
// tables. Packets are separated by ",", options by "/":
//
//     silent                      no answer
//     reply                       a correct echo reply
//     reply/hold=20               the same, 20 ms after the request arrived
//     reply/id=+1                 identifier off by one (also seq=-3 ...)
//     reply/badsum                checksum wrong
//     reply/len=-1  reply/len=+4  data one byte short / four bytes long
//     reply/data                  first data byte changed
//     reply/from=127.0.0.9        sent from another address (2001:db8::9 ...
//                                 for IPv6; an address of the other family
//                                 makes the send fail with EAFNOSUPPORT)
//     reply/ttl=5                 IP TTL (IPv6 hop limit) of the answer (64)
//     reply,reply                 two replies
//     unreach=1/from=127.0.0.9    destination unreachable, code 1 (host;
//                                 for IPv6 type 1, where code 1 means
//                                 administratively prohibited)
//     timex=0/from=127.0.0.9      time exceeded in transit (IPv6 type 3: hop
//                                 limit exceeded)
//     quench  param               source quench (IPv4 only), parameter
//                                 problem (IPv6 type 4)
//     toobig                      IPv4: destination unreachable, code 4
//                                 (fragmentation needed); IPv6: packet too big
//     unreach=3/quote=28          quote 28 bytes of the request's ICMP message
//                                 (default 8, as RFC 792 asks); id=/seq= change
//                                 the quoted identifier and sequence
//
// Command line (tests/common/responder_main.cpp):
//
//     tarvelo_icmp_responder [-6] [--ignore-kernel-echo] [--count N] [--then STEP] [STEP...]
//
// (-6 or --ipv6: answer ICMPv6) prints "ready" once it listens, then per request
// "request <n> src <a> dst <a> id <i> seq <s> ttl <t> size <bytes>" and per
// packet sent "sent <n> <k> hold_us <microseconds>", and ends after N requests
// have been answered, or on SIGINT/SIGTERM.

#include "ping/ip_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvelo::test {

struct ResponderPacket {
    enum class Kind {
        Reply,
        Unreachable,
        TimeExceeded,
        SourceQuench,
        ParameterProblem,
        PacketTooBig
    };
    Kind kind = Kind::Reply;
    uint8_t code = 0;
    int holdMs = 0;
    int idDelta = 0;  // added to the identifier (of the reply, or of the quote)
    int seqDelta = 0; // added to the sequence number, likewise
    bool badChecksum = false;
    int lengthDelta = 0; // bytes added to (or cut from) the echoed data
    bool changeData = false;
    // Another sender than the address the request went to; no family: that
    // address.
    IpAddress source;
    uint8_t ttl = 64;
    size_t quoteBytes = 8; // errors: bytes of the request's ICMP message quoted
};

using ResponderStep = std::vector<ResponderPacket>;

// Parses the text form of a step; false with the reason otherwise.
bool ParseResponderStep(const std::string& text, ResponderStep& step, std::string& why);

// One echo request as it arrived.
struct ResponderRequest {
    uint32_t source = 0;      // network byte order (IPv4)
    uint32_t destination = 0; // network byte order (IPv4)
    IpAddress from;           // the same of either family
    IpAddress to;
    uint16_t identifier = 0;   // host order
    uint16_t sequence = 0;     // host order
    uint8_t ttl = 0;           // IPv6: the hop limit
    std::vector<uint8_t> data; // the echo data after the 8-byte ICMP header
    timespec received{};       // kernel receive time, CLOCK_REALTIME
};

// One packet sent in answer.
struct ResponderSent {
    size_t request = 0; // index into Requests()
    size_t packet = 0;  // index in its step
    int64_t holdNs = 0; // from the request's arrival to just before the send
    // From the request's arrival to just after the send. On loopback the
    // kernel stamps the packet's arrival inside the send, so its receive time
    // lies between holdNs and doneNs after the request's.
    int64_t doneNs = 0;
    int error = 0; // errno of a failed send, 0 when sent (EAFNOSUPPORT: a
                   // packet the family does not have)
};

class IcmpResponder {
public:
    explicit IcmpResponder(IpAddress::Family family = IpAddress::Family::V4);
    ~IcmpResponder(); // stops
    IcmpResponder(const IcmpResponder&) = delete;
    IcmpResponder& operator=(const IcmpResponder&) = delete;

    // Replaces the script; counts steps from the next request on.
    void SetScript(std::vector<ResponderStep> steps, ResponderStep then = {ResponderPacket{}});
    // Called on the responder's thread for each request and each packet sent.
    void SetObserver(std::function<void(const ResponderRequest&, size_t index)> onRequest,
                     std::function<void(const ResponderSent&)> onSent);

    // Opens the sockets and starts answering on a thread of its own.
    bool Start(std::string& why);
    // Stops answering; held packets not yet sent are dropped.
    void Stop();

    std::vector<ResponderRequest> Requests() const;
    std::vector<ResponderSent> Sent() const;
    // Waits until `count` packets have been sent (or failed); false on time-out.
    bool WaitForSent(size_t count, int timeoutMs) const;

private:
    struct State;
    std::unique_ptr<State> S;
};

} // namespace tarvelo::test
