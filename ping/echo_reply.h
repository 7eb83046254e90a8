#pragma once

#include <cstdint>

namespace tarvelo {

// Options of a reply as the system's ICMP library reports them.
struct TIPOptionInformation {
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    uint8_t Flags = 0;
    uint8_t OptionsSize = 0;
    uint32_t OptionsData = 0; // never followed
};

// The 28-byte echo reply record kept after each request, laid out as the
// system library's 32-bit record (little-endian, no gaps). `Data` and
// `Options.OptionsData` pointed into a buffer that is gone: never follow them.
struct TEchoReply {
    uint32_t Address = 0;       // sender of the reply, network byte order
    uint32_t Status = 0;        // IP status code of this reply
    uint32_t RoundTripTime = 0; // milliseconds
    uint16_t DataSize = 0;      // bytes of echoed data
    uint16_t Reserved = 0;
    uint32_t Data = 0;
    TIPOptionInformation Options;
};
static_assert(sizeof(TEchoReply) == 28, "TEchoReply must keep the library's 28-byte layout");

constexpr uint32_t EchoReplyRecordSize = 28;

} // namespace tarvelo
