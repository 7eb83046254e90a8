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
}

std::string TICMP::GetStatusText() const {
    return IcmpStatusText(StatusCode);
}

void TICMP::ResolveAddress() {
    TargetAddr = ParseDottedAddress(Address);
    if (TargetAddr == AddressNone) {
        uint32_t found = 0;
        uint32_t error = 0;
        if (!Service->LookupName(Address, found, error)) {
            StatusCode = error;
            if (OnDisplay)
                OnDisplay(this, "Unable to resolve " + Address);
            return;
        }
        TargetAddr = found;
    }
    TargetIP = FormatDottedAddress(TargetAddr);
    AddressResolved = true;
}

int32_t TICMP::Ping() {
    int32_t result = 0;
    StatusCode = 0;

    if (!AddressResolved)
        ResolveAddress();

    if (TargetAddr == AddressNone) {
        StatusCode = IP_BAD_DESTINATION;
        if (OnDisplay)
            OnDisplay(this, "Invalid host address");
        return 0;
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
        return 0;
    }

    const auto size = static_cast<size_t>(Size);
    std::vector<uint8_t> request(size, ' ');
    std::copy_n(EchoPayloadText, std::min<size_t>(size, 45), request.begin());
    std::vector<uint8_t> reply(size + EchoReplyRecordSize, 0);

    if (OnEchoRequest)
        OnEchoRequest(this);

    uint32_t status = 0;
    result = static_cast<int32_t>(Service->SendEcho(
        TargetAddr, request.data(), static_cast<uint16_t>(Size & 0xFFFF),
        static_cast<uint8_t>(TTL & 0xFF), reply.data(), static_cast<uint32_t>(reply.size()),
        static_cast<uint32_t>(Timeout), status));

    std::memcpy(&LastReply, reply.data(), EchoReplyRecordSize);
    // After an answer the status is the answer's own, so StatusText always
    // describes this request.
    StatusCode = result != 0 ? LastReply.Status : status;

    if (OnEchoReply)
        OnEchoReply(this, result);
    return result;
}

} // namespace tarvelo
