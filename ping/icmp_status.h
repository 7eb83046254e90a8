#pragma once

#include <cstdint>
#include <string>

namespace tarvelo {

// IP status codes of the system ICMP library.
enum IpStatus : uint32_t {
    IP_SUCCESS = 0,
    IP_BUF_TOO_SMALL = 11001,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_NO_RESOURCES = 11006,
    IP_BAD_OPTION = 11007,
    IP_HW_ERROR = 11008,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_BAD_REQ = 11011,
    IP_BAD_ROUTE = 11012,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_OPTION_TOO_BIG = 11017,
    IP_BAD_DESTINATION = 11018,
    IP_ADDR_DELETED = 11019,
    IP_SPEC_MTU_CHANGE = 11020,
    IP_MTU_CHANGE = 11021,
    IP_GENERAL_FAILURE = 11050,
    // The library's names for the same codes where an ICMPv6 error gives them,
    // and the two ICMPv6 codes without an IPv4 twin (texts: the table's last
    // row).
    IP_DEST_NO_ROUTE = 11002,
    IP_DEST_ADDR_UNREACHABLE = 11003,
    IP_DEST_PROHIBITED = 11004,
    IP_HOP_LIMIT_EXCEEDED = 11013,
    IP_REASSEMBLY_TIME_EXCEEDED = 11014,
    IP_PARAMETER_PROBLEM = 11015,
    IP_DEST_UNREACHABLE = 11040,
    IP_DEST_SCOPE_MISMATCH = 11045,
    IP_PENDING = 11255,
};

// Text for a status code; codes outside the table read "ICMP error #<code>".
std::string IcmpStatusText(uint32_t code);

// Status for an ICMP error message about one of our requests.
uint32_t StatusForIcmpError(uint8_t type, uint8_t code);

// Status for an ICMPv6 error message about one of our requests, as the
// system library gives it.
uint32_t StatusForIcmp6Error(uint8_t type, uint8_t code);

} // namespace tarvelo
