#pragma once

#include "ping/echo_reply.h"
#include "ping/echo_service.h"
#include "ping/icmp_status.h"

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace tarvelo::test {

// One scripted answer to an echo request.
struct EchoOutcome {
    uint32_t replies = 0; // 0 = no answer
    uint32_t status = IP_REQ_TIMED_OUT;
    uint32_t roundTrip = 0; // ms, for answers
    uint32_t from = 0;      // sender, network byte order; 0 = the destination

    static EchoOutcome Reply(uint32_t ms) { return {1, IP_SUCCESS, ms, 0}; }
    static EchoOutcome TimedOut() { return {0, IP_REQ_TIMED_OUT, 0, 0}; }
    // An ICMP error about the request, reported as one reply record.
    static EchoOutcome Error(uint32_t status, uint32_t from) { return {1, status, 0, from}; }
};

// Writes the answer an outcome stands for into `reply` as the system facility
// would; returns the reply count and sets `status`.
inline uint32_t WriteScriptedAnswer(const EchoOutcome& outcome, uint32_t destination,
                                    const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                                    uint8_t* reply, uint32_t replySize, uint32_t& status) {
    status = outcome.status;
    if (outcome.replies == 0)
        return 0;
    TEchoReply record;
    record.Address = outcome.from ? outcome.from : destination;
    record.Status = outcome.status;
    record.RoundTripTime = outcome.roundTrip;
    record.Options.Ttl = ttl;
    if (outcome.status == IP_SUCCESS) {
        record.DataSize = requestSize;
        const uint32_t room = replySize - EchoReplyRecordSize;
        std::memcpy(reply + EchoReplyRecordSize, request, requestSize < room ? requestSize : room);
    }
    std::memcpy(reply, &record, EchoReplyRecordSize);
    return outcome.replies;
}

// The system's ICMP facility replaced by a script: each send takes the next
// outcome (a time-out when the script is empty), name lookups come from a
// table. `onSend` runs inside each send, as the real wait would.
class ScriptedEchoService final : public EchoService {
public:
    std::deque<EchoOutcome> script;
    std::map<std::string, uint32_t> names;
    std::function<void(const EchoOutcome&)> onSend;
    int sends = 0;
    int lookups = 0;

    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t /*timeoutMs*/,
                      uint32_t& status) override {
        ++sends;
        EchoOutcome outcome = EchoOutcome::TimedOut();
        if (!script.empty()) {
            outcome = script.front();
            script.pop_front();
        }
        if (onSend)
            onSend(outcome);
        LastRoundTripUs = outcome.replies != 0 ? int64_t{outcome.roundTrip} * 1000 + 250 : -1;
        return WriteScriptedAnswer(outcome, destination, request, requestSize, ttl, reply,
                                   replySize, status);
    }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        ++lookups;
        const auto found = names.find(name);
        if (found == names.end()) {
            error = 11001;
            return false;
        }
        address = found->second;
        return true;
    }

    // A scripted reply of n ms took n ms and 250 µs.
    int64_t LastRoundTripMicroseconds() const override { return LastRoundTripUs; }

private:
    int64_t LastRoundTripUs = -1;
};

} // namespace tarvelo::test
