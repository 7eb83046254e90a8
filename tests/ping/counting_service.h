#pragma once

#include "ping/echo_service.h"

#include <cstdint>
#include <memory>
#include <string>

// An echo service that passes everything on to another one and counts the
// name lookups and sends that went through it.
class CountingService : public tarvelo::EchoService {
public:
    struct Counts {
        int lookups = 0;
        int sends = 0;
    };

    CountingService(std::unique_ptr<tarvelo::EchoService> inner, Counts& counts)
        : Inner(std::move(inner)), Tally(counts) {}

    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                      uint32_t& status) override {
        ++Tally.sends;
        return Inner->SendEcho(destination, request, requestSize, ttl, reply, replySize, timeoutMs,
                               status);
    }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        ++Tally.lookups;
        return Inner->LookupName(name, address, error);
    }

private:
    std::unique_ptr<tarvelo::EchoService> Inner;
    Counts& Tally;
};
