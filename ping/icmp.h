#pragma once

#include "echo_reply.h"
#include "echo_service.h"
#include "support/exception.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarvelo {

// Raised when the engine cannot get hold of the system's ICMP facility.
class TICMPException : public Exception {
public:
    using Exception::Exception;
};

// Sends one ICMP echo request to one IPv4 destination at a time and waits for
// the answer on the caller's thread. Resolves the destination once per
// distinct Address text, keeps a copy of the last reply record and the status
// code of the last operation.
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

    const std::string& GetAddress() const { return Address; }
    // A different text (exact comparison) drops the cached resolution.
    void SetAddress(const std::string& value);

    int32_t GetSize() const { return Size; }
    void SetSize(int32_t value) { Size = value; }
    int32_t GetTimeout() const { return Timeout; }
    void SetTimeout(int32_t value) { Timeout = value; }
    int32_t GetTTL() const { return TTL; }
    void SetTTL(int32_t value) { TTL = value; }

    TEchoReply GetLastReply() const { return LastReply; }
    uint32_t GetStatusCode() const { return StatusCode; }
    std::string GetStatusText() const;
    const std::string& GetTargetIP() const { return TargetIP; }

    TDisplayEvent OnDisplay;
    TRequestEvent OnEchoRequest;
    TReplyEvent OnEchoReply;

private:
    void ResolveAddress();

    std::unique_ptr<EchoService> Service;
    TEchoReply LastReply;
    std::string Address;
    std::string TargetIP;
    uint32_t TargetAddr = 0;
    int32_t Size = 56;
    int32_t Timeout = 4000;
    int32_t TTL = 64;
    uint32_t StatusCode = 0;
    bool AddressResolved = false;
};

// The 45 characters at the start of every request's data.
extern const char EchoPayloadText[46];

} // namespace tarvelo
