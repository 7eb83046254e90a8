#include "icmp.h"

#include "icmp_status.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvelo {

// 45 printable ASCII characters, one sentence.
const char EchoPayloadText[46] = "Tarvelo checks that this host is still there.";
static_assert(sizeof(EchoPayloadText) == 46, "the payload text is 45 characters");

TICMP::TICMP() : TICMP(OpenSystemEchoService()) {}

TICMP::TICMP(std::unique_ptr<EchoService> service) : Service(std::move(service)) {
    if (!Service)
        throw TICMPException("Unable to get ping handle");
}

TICMP::~TICMP() = default;

void TICMP::SetAddress(const std::string& value) {
    if (value == Address)
        return;
    Address = value;
    AddressResolved = false;
    LookupApplied = false;
}

std::string TICMP::GetStatusText() const {
    return IcmpStatusText(StatusCode);
}

void TICMP::ResolveAddress() {
    TargetAddr = ParseDottedAddress(Address);
    if (TargetAddr != AddressNone) {
        TargetIP = FormatDottedAddress(TargetAddr);
        AddressResolved = true;
        return;
    }
    uint32_t found = 0;
    uint32_t error = 0;
    const bool ok = Service->LookupName(Address, found, error);
    ApplyLookup(ok, found, error);
    LookupApplied = false;
}

bool TICMP::NeedsLookup() const {
    return !AddressResolved && !LookupApplied && ParseDottedAddress(Address) == AddressNone;
}

void TICMP::ApplyLookup(bool found, uint32_t address, uint32_t error) {
    LookupApplied = true;
    if (!found) {
        TargetAddr = AddressNone;
        StatusCode = error;
        if (OnDisplay)
            OnDisplay(this, "Unable to resolve " + Address);
        return;
    }
    TargetAddr = address;
    TargetIP = FormatDottedAddress(TargetAddr);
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

    if (TargetAddr == AddressNone) {
        StatusCode = IP_BAD_DESTINATION;
        if (OnDisplay)
            OnDisplay(this, "Invalid host address");
        return false;
    }

    // A negative size or time-out would reach the system as a huge unsigned
    // number (weeks of waiting, or gigabytes of buffer): refuse the request
    // instead, as the system library does for requests it cannot make.
    if (Size < 0 || Timeout < 0) {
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
    std::copy_n(EchoPayloadText, std::min<size_t>(size, 45), Request.begin());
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
    LastResult = replies;
    // Between requests the engine keeps only the record and the status.
    std::vector<uint8_t>().swap(Request);
    std::vector<uint8_t>().swap(Reply);
    if (OnEchoReply)
        OnEchoReply(this, replies);
}

int32_t TICMP::SendAndWait() {
    uint32_t status = 0;
    const auto result = static_cast<int32_t>(Service->SendEcho(
        TargetAddr, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
        static_cast<uint8_t>(TTL & 0xFF), Reply.data(), static_cast<uint32_t>(Reply.size()),
        static_cast<uint32_t>(Timeout), status));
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

bool TICMP::BeginPing() {
    if (Pending)
        CancelPing();
    if (!PrepareRequest())
        return false;
    // A facility that cannot wait on its own answers at once, blocking.
    if (Service->WaitDescriptor() < 0) {
        SendAndWait();
        return false;
    }
    uint32_t status = 0;
    if (!Service->BeginEcho(TargetAddr, Request.data(), static_cast<uint16_t>(Size & 0xFFFF),
                            static_cast<uint8_t>(TTL & 0xFF), static_cast<uint32_t>(Timeout),
                            status)) {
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
