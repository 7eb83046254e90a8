/*
 * Turns an address text and a few settings into one echo request through an EchoService, then
 * records the outcome and reports it by callback. Ping and BeginPing share PrepareRequest, which
 * resolves the destination and fills the buffers, and FinishRequest, which stores the result. Ping
 * blocks in SendAndWait, while BeginPing may leave Pending set, and ContinuePing is then called
 * until the request ends or CancelPing drops it. AddressResolved carries a good resolution over to
 * later requests; LookupApplied lets one outside lookup replace the request's own.
 */
#include "icmp.h"

#include "icmp_status.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvelo {

// 45 printable ASCII characters, one sentence.
const char EchoPayloadText[46] = "Tarvelo checks that this host is still there.";
// The extra element is the closing zero byte, which is not sent: PrepareRequest copies 45
// characters at most.
static_assert(sizeof(EchoPayloadText) == 46, "the payload text is 45 characters");

TICMP::TICMP() : TICMP(OpenSystemEchoService()) {}

TICMP::TICMP(std::unique_ptr<EchoService> service) : Service(std::move(service)) {
    // Tests the member, since the move has emptied the parameter. The other methods rely on this
    // and use Service unchecked.
    if (!Service)
        throw TICMPException("Unable to get ping handle");
}

TICMP::~TICMP() = default;

void TICMP::SetAddress(const std::string& value) {
    if (value == Address)
        return;
    Address = value;
    // Both flags describe the old text: a lookup applied for it must not be taken as the answer
    // for the new one.
    AddressResolved = false;
    LookupApplied = false;
}

void TICMP::SetAddressFamily(AddressFamily value) {
    if (value == Family)
        return;
    Family = value;
    AddressResolved = false;
    LookupApplied = false;
}

std::string TICMP::GetStatusText() const {
    return IcmpStatusText(StatusCode);
}

namespace {

// An address text of either family, as the destination is taken before any
// name lookup: false when it is a name.
bool ParseLiteral(const std::string& text, IpAddress& address) {
    const uint32_t dotted = ParseDottedAddress(text);
    if (dotted != AddressNone) {
        address = IpAddress::FromV4(dotted);
        return true;
    }
    return ParseIpv6Address(text, address);
}

bool FamilyAllowed(AddressFamily family, const IpAddress& address) {
    switch (family) {
    case AddressFamily::Any:
        return true;
    case AddressFamily::IPv4:
        return address.family == IpAddress::Family::V4;
    case AddressFamily::IPv6:
        return address.family == IpAddress::Family::V6;
    }
    return false;
}

} // namespace

// Literals are settled here and do not reach the lookup service. One of a refused family empties
// both target fields and leaves AddressResolved false, which PrepareRequest then reports as a bad
// destination. A name goes through ApplyLookup, the same path an outside answer takes.
void TICMP::ResolveAddress() {
    IpAddress literal;
    if (ParseLiteral(Address, literal)) {
        if (!FamilyAllowed(Family, literal)) {
            // An address of the other family: no address for this request.
            Target = IpAddress{};
            TargetAddr = AddressNone;
            return;
        }
        Target = literal;
        TargetAddr = literal.IsV6() ? AddressNone : literal.v4;
        TargetIP = FormatIpAddress(Target);
        AddressResolved = true;
        return;
    }
    IpAddress found;
    uint32_t error = 0;
    const bool ok = Service->LookupAddress(Address, Family, found, error);
    ApplyLookup(ok, found, error);
    LookupApplied = false;
}

bool TICMP::NeedsLookup() const {
    IpAddress literal;
    return !AddressResolved && !LookupApplied && !ParseLiteral(Address, literal);
}

void TICMP::ApplyLookup(bool found, uint32_t address, uint32_t error) {
    ApplyLookup(found, IpAddress::FromV4(address), error);
}

void TICMP::ApplyLookup(bool found, const IpAddress& address, uint32_t error) {
    LookupApplied = true;
    if (!found) {
        // An empty Target together with AddressNone is what stops PrepareRequest. That replaces
        // the lookup's error code with IP_BAD_DESTINATION, so during a request the code can be
        // read only from OnDisplay.
        Target = IpAddress{};
        TargetAddr = AddressNone;
        StatusCode = error;
        if (OnDisplay)
            OnDisplay(this, "Unable to resolve " + Address);
        return;
    }
    Target = address;
    TargetAddr = address.IsV6() ? AddressNone : address.v4;
    TargetIP = FormatIpAddress(Target);
    AddressResolved = true;
}

bool TICMP::PrepareRequest() {
    LastResult = 0;
    LastRoundTripUs = -1;
    StatusCode = 0;

    // A lookup answered from outside counts for this one request; the next
    // one looks again, as after a failed lookup of its own.
    if (!AddressResolved && !LookupApplied)
        ResolveAddress();
    LookupApplied = false;

    // IPv6 has to be tested first, as TargetAddr is AddressNone for a valid IPv6 destination too.
    // A bad destination raises only OnDisplay, not the request and reply events.
    if (!Target.IsV6() && TargetAddr == AddressNone) {
        StatusCode = IP_BAD_DESTINATION;
        if (OnDisplay)
            OnDisplay(this, "Invalid host address");
        return false;
    }

    // A negative size or time-out would reach the system as a huge unsigned
    // number (weeks of waiting, or gigabytes of buffer): refuse the request
    // instead, as the system library does for requests it cannot make.
    if (Size < 0 || Timeout < 0) {
        // A refused request still raises both events, so a handler that pairs requests with
        // replies stays in step.
        if (OnEchoRequest)
            OnEchoRequest(this);
        LastReply = TEchoReply{};
        StatusCode = IP_BAD_REQ;
        if (OnEchoReply)
            OnEchoReply(this, 0);
        return false;
    }

    const auto size = static_cast<size_t>(Size);
    Request.assign(size, ' ');
    // With the default Size of 56 the data is the 45 characters and 11 spaces; with 10 it is the
    // first 10 characters; with 0 it is empty.
    std::copy_n(EchoPayloadText, std::min<size_t>(size, 45), Request.begin());
    // Room for the reply record plus the echoed data. The zero fill gives FinishRequest a blank
    // record to copy when the facility writes nothing.
    Reply.assign(size + EchoReplyRecordSize, 0);

    if (OnEchoRequest)
        OnEchoRequest(this);
    return true;
}

void TICMP::FinishRequest(int32_t replies, uint32_t status) {
    std::memcpy(&LastReply, Reply.data(), EchoReplyRecordSize);
    // After an answer the status is the answer's own, so StatusText always
    // describes this request.
    StatusCode = replies != 0 ? LastReply.Status : status;
    LastRoundTripUs = replies != 0 ? Service->LastRoundTripMicroseconds() : -1;
    LastReplyAddress = replies == 0    ? IpAddress{}
                       : Target.IsV6() ? Service->LastReplyAddress()
                                       : IpAddress::FromV4(LastReply.Address);
    LastResult = replies;
    // Between requests the engine keeps only the record and the status.
    std::vector<uint8_t>().swap(Request);
    // Swapping with a temporary frees the memory, where clear would keep the capacity. It comes
    // before OnEchoReply because a handler may start another request, whose buffers would
    // otherwise be destroyed here.
    std::vector<uint8_t>().swap(Reply);
    if (OnEchoReply)
        OnEchoReply(this, replies);
}

int32_t TICMP::SendAndWait() {
    uint32_t status = 0;
    const auto result = static_cast<int32_t>(
        Target.IsV6()
            ? Service->SendEcho6(Target, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
                                 static_cast<uint8_t>(TTL & 0xFF), Reply.data(),
                                 static_cast<uint32_t>(Reply.size()),
                                 static_cast<uint32_t>(Timeout), status)
            : Service->SendEcho(TargetAddr, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
                                static_cast<uint8_t>(TTL & 0xFF), Reply.data(),
                                static_cast<uint32_t>(Reply.size()), static_cast<uint32_t>(Timeout),
                                status));
    FinishRequest(result, status);
    return result;
}

int32_t TICMP::Ping() {
    if (Pending)
        CancelPing();
    if (!PrepareRequest())
        return 0;
    return SendAndWait();
}

int TICMP::WaitDescriptor() const {
    return Service->WaitDescriptor();
}

bool TICMP::TakeLateReply(uint16_t& sequence, int64_t& roundTripUs) {
    return Service->TakeLateReply(sequence, roundTripUs);
}

bool TICMP::AwaitsLateReply() const {
    return !Pending && Service->AwaitsLateReply();
}

bool TICMP::SetAnswerListener(std::function<void()> answered) {
    return Service->SetAnswerListener(std::move(answered));
}

bool TICMP::BeginPing() {
    if (Pending)
        CancelPing();
    if (!PrepareRequest())
        return false;
    // A facility that cannot wait on its own answers at once, blocking.
    if (Service->WaitDescriptor() < 0) {
        // The outcome is complete when this returns, hence false: there is nothing left for
        // ContinuePing to do.
        SendAndWait();
        return false;
    }
    uint32_t status = 0;
    const bool begun =
        Target.IsV6()
            ? Service->BeginEcho6(Target, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
                                  static_cast<uint8_t>(TTL & 0xFF), static_cast<uint32_t>(Timeout),
                                  status)
            : Service->BeginEcho(TargetAddr, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
                                 static_cast<uint8_t>(TTL & 0xFF), static_cast<uint32_t>(Timeout),
                                 status);
    if (!begun) {
        // OnEchoRequest has been raised by now, so a request that fails to start still gets its
        // OnEchoReply, with 0 replies.
        FinishRequest(0, status);
        return false;
    }
    Pending = true;
    return true;
}

bool TICMP::ContinuePing(int& remainingMs) {
    remainingMs = 0;
    if (!Pending)
        return true;
    uint32_t status = 0;
    switch (Service->ContinueEcho(Reply.data(), static_cast<uint32_t>(Reply.size()), status,
                                  remainingMs)) {
    case EchoService::EchoProgress::Waiting:
        return false;
    case EchoService::EchoProgress::Answered:
        // Cleared before FinishRequest raises OnEchoReply: a handler that begins a new request
        // must not find this one still open, nor have its own Pending flag wiped afterwards.
        Pending = false;
        FinishRequest(1, status);
        return true;
    case EchoService::EchoProgress::Ended:
        break;
    }
    Pending = false;
    FinishRequest(0, status);
    return true;
}

void TICMP::CancelPing() {
    if (!Pending)
        return;
    Pending = false;
    Service->CancelEcho();
    LastResult = 0;
    std::vector<uint8_t>().swap(Request);
    std::vector<uint8_t>().swap(Reply);
}

} // namespace tarvelo
