#pragma once

#include "echo_reply.h"
#include "echo_service.h"
#include "support/exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvelo {

// Raised when the engine cannot get hold of the system's ICMP facility.
class TICMPException : public Exception {
public:
    using Exception::Exception;
};

// Sends one ICMP echo request to one destination at a time and waits for the
// answer on the caller's thread. Resolves the destination once per distinct
// Address text, keeps a copy of the last reply record and the status code of
// the last operation. A dotted IPv4 address is used as it is, then an IPv6
// address (with an optional %zone); a name gets its IPv4 address, or its IPv6
// one when it has no IPv4 address. AddressFamily narrows that to one family.
class TICMP {
public:
    using TDisplayEvent = std::function<void(TICMP* Sender, const std::string& Msg)>;
    using TRequestEvent = std::function<void(TICMP* Sender)>;
    using TReplyEvent = std::function<void(TICMP* Sender, int32_t Error)>;

    // Opens the system's ICMP facility; throws TICMPException when it cannot.
    TICMP();
    // Works through the given facility (tests, other platforms).
    explicit TICMP(std::unique_ptr<EchoService> service);
    virtual ~TICMP();

    TICMP(const TICMP&) = delete;
    TICMP& operator=(const TICMP&) = delete;

    // Resolves Address if needed and sends one echo request; returns the
    // number of replies (0 = none, also when nothing was sent).
    int32_t Ping();

    // The same request in steps, for callers that wait on an event loop
    // instead of blocking: the same events in the same order, each raised
    // from inside one of these calls.
    //
    // True when the next request must look Address up by name first; the
    // caller may do that elsewhere and hand the outcome to ApplyLookup.
    bool NeedsLookup() const;
    // Takes the outcome of a name lookup for Address, as the request's own
    // lookup would (OnDisplay "Unable to resolve ..." on failure).
    void ApplyLookup(bool found, uint32_t address, uint32_t error);
    // The same for a lookup that may give an address of either family.
    void ApplyLookup(bool found, const IpAddress& address, uint32_t error);
    // Starts a request (looking the name up on this thread if still needed).
    // True when an answer is awaited: call ContinuePing when WaitDescriptor()
    // is readable or after the time it names. False when the request has
    // ended already; its reply count is LastPingResult().
    bool BeginPing();
    // Reads what has arrived. True when the request has ended (OnEchoReply
    // raised, reply count in LastPingResult()); false while it waits, with the
    // milliseconds after which to call again at the latest.
    bool ContinuePing(int& remainingMs);
    // Drops the request under way: no event is raised for it, and whatever
    // arrives for it later is ignored.
    void CancelPing();
    bool PingPending() const { return Pending; }
    int WaitDescriptor() const;
    // Where the facility tells of answers itself (EchoService's
    // SetAnswerListener): `answered` is called when ContinuePing has an
    // answer to take, and WaitDescriptor() need not be watched. False otherwise.
    bool SetAnswerListener(std::function<void()> answered);
    int32_t LastPingResult() const { return LastResult; }
    // A reply to the last request that timed out, arrived after its time-out
    // and before the next request was sent (EchoService's TakeLateReply): it
    // counts for nothing, and is reported once. True with the request's
    // sequence number and the round-trip time in microseconds.
    bool TakeLateReply(uint16_t& sequence, int64_t& roundTripUs);
    // Whether such a reply may still come for the last request.
    bool AwaitsLateReply() const;

    const std::string& GetAddress() const { return Address; }
    // A different text (exact comparison) drops the cached resolution.
    void SetAddress(const std::string& value);

    int32_t GetSize() const { return Size; }
    void SetSize(int32_t value) { Size = value; }
    int32_t GetTimeout() const { return Timeout; }
    void SetTimeout(int32_t value) { Timeout = value; }
    int32_t GetTTL() const { return TTL; }
    void SetTTL(int32_t value) { TTL = value; }

    // Which family a destination may have; a change drops the cached
    // resolution.
    AddressFamily GetAddressFamily() const { return Family; }
    void SetAddressFamily(AddressFamily value);
    // The resolved destination (no family before the first resolution).
    const IpAddress& GetTargetAddress() const { return Target; }

    TEchoReply GetLastReply() const { return LastReply; }
    // Sender of the last answer, of either family (the record's Address
    // holds IPv4 senders only); no family when there was none.
    IpAddress GetLastReplyAddress() const { return LastReplyAddress; }
    // Round-trip time of the last answer in microseconds, where the system
    // facility measures it; -1 otherwise.
    int64_t GetLastRoundTripUs() const { return LastRoundTripUs; }
    uint32_t GetStatusCode() const { return StatusCode; }
    std::string GetStatusText() const;
    const std::string& GetTargetIP() const { return TargetIP; }

    TDisplayEvent OnDisplay;
    TRequestEvent OnEchoRequest;
    TReplyEvent OnEchoReply;

private:
    void ResolveAddress();
    // Steps shared by Ping and BeginPing. False when the request ends before
    // anything is sent (a destination that is no address, a refused size).
    bool PrepareRequest();
    void FinishRequest(int32_t replies, uint32_t status);
    // The prepared request through the facility's blocking call; its reply
    // count.
    int32_t SendAndWait();

    std::unique_ptr<EchoService> Service;
    TEchoReply LastReply;
    std::string Address;
    std::string TargetIP;
    uint32_t TargetAddr = 0;
    // The destination of either family; TargetAddr mirrors an IPv4 one.
    IpAddress Target;
    AddressFamily Family = AddressFamily::Any;
    IpAddress LastReplyAddress;
    int32_t Size = 56;
    int32_t Timeout = 4000;
    int32_t TTL = 64;
    uint32_t StatusCode = 0;
    bool AddressResolved = false;

    // The request under way (asynchronous use) and its buffers.
    bool Pending = false;
    // ApplyLookup has answered for the next request: it does not look again.
    bool LookupApplied = false;
    int32_t LastResult = 0;
    int64_t LastRoundTripUs = -1;
    std::vector<uint8_t> Request;
    std::vector<uint8_t> Reply;
};

// The 45 characters at the start of every request's data.
extern const char EchoPayloadText[46];

} // namespace tarvelo
