/*
 * Maps status codes to display text, and the type and code of a received ICMP or ICMPv6 error to a
 * status code. The two error functions return the kind of value IcmpStatusText takes, so an error
 * can go from packet to message through them. The two protocols number their types differently,
 * hence a function for each: type 3 is destination unreachable in one and time exceeded in the
 * other. Values without a case get a fallback result.
 */
#include "icmp_status.h"

namespace tarvelo {

std::string IcmpStatusText(uint32_t code) {
    switch (code) {
    case IP_SUCCESS:
        return "No error";
    case IP_BUF_TOO_SMALL:
        return "Buffer too small";
    case IP_DEST_NET_UNREACHABLE:
        return "Destination network unreachable";
    case IP_DEST_HOST_UNREACHABLE:
        return "Destination host unreachable";
    case IP_DEST_PROT_UNREACHABLE:
        return "Destination protocol unreachable";
    case IP_DEST_PORT_UNREACHABLE:
        return "Destination port unreachable";
    case IP_NO_RESOURCES:
        return "No resources";
    case IP_BAD_OPTION:
        return "Bad option";
    case IP_HW_ERROR:
        return "Hardware error";
    case IP_PACKET_TOO_BIG:
        return "Packet too big";
    case IP_REQ_TIMED_OUT:
        return "Request timed out";
    case IP_BAD_REQ:
        return "Bad request";
    case IP_BAD_ROUTE:
        return "Bad route";
    case IP_TTL_EXPIRED_TRANSIT:
        return "TTL expired in transit";
    case IP_TTL_EXPIRED_REASSEM:
        return "TTL expired in reassembly";
    case IP_PARAM_PROBLEM:
        return "Parameter problem";
    case IP_SOURCE_QUENCH:
        return "Source quench";
    case IP_OPTION_TOO_BIG:
        return "Option too big";
    case IP_BAD_DESTINATION:
        return "Bad Destination";
    case IP_ADDR_DELETED:
        return "Address deleted";
    case IP_SPEC_MTU_CHANGE:
        return "Spec MTU change";
    case IP_MTU_CHANGE:
        return "MTU change";
    case IP_GENERAL_FAILURE:
        return "General failure";
    case IP_PENDING:
        return "Pending";
    // An unlisted code stays identifiable because its number goes into the text.
    default:
        return "ICMP error #" + std::to_string(code);
    }
}

uint32_t StatusForIcmpError(uint8_t type, uint8_t code) {
    switch (type) {
    case 3: // destination unreachable
        switch (code) {
        case 0:  // network unreachable
        case 6:  // destination network unknown
        case 9:  // network administratively prohibited
        case 11: // network unreachable for type of service
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        // A packet that needs splitting but may not be split gets the same status as the separate
        // ICMPv6 type 2.
        case 4:
            return IP_PACKET_TOO_BIG; // fragmentation needed
        case 5:
            return IP_BAD_ROUTE; // source route failed
        // Takes code 1, host unreachable, along with 7, 8, 10 and everything from 12 up.
        default:
            return IP_DEST_HOST_UNREACHABLE;
        }
    case 11: // time exceeded
        // Only code 1 means reassembly; 0 and any other value count as the TTL running out on the
        // way.
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case 12:
        return IP_PARAM_PROBLEM;
    case 4:
        return IP_SOURCE_QUENCH;
    default:
        return IP_GENERAL_FAILURE;
    }
}

uint32_t StatusForIcmp6Error(uint8_t type, uint8_t code) {
    switch (type) {
    case 1: // destination unreachable
        switch (code) {
        case 0: // no route to destination
        case 6: // reject route to destination
            return IP_DEST_NO_ROUTE;
        case 1: // communication administratively prohibited
        case 5: // source address failed ingress/egress policy
            return IP_DEST_PROHIBITED;
        case 2:
            return IP_DEST_SCOPE_MISMATCH; // beyond scope of source address
        case 3:
            return IP_DEST_ADDR_UNREACHABLE;
        case 4:
            return IP_DEST_PORT_UNREACHABLE;
        // Codes from 7 up get the general status, not a guess at a specific cause.
        default:
            return IP_DEST_UNREACHABLE;
        }
    case 2:
        return IP_PACKET_TOO_BIG;
    case 3: // time exceeded
        return code == 1 ? IP_REASSEMBLY_TIME_EXCEEDED : IP_HOP_LIMIT_EXCEEDED;
    case 4:
        return IP_PARAMETER_PROBLEM;
    // ClassifyIcmp6Packet reports only types 1 to 4 as errors, and each has a case above, so this
    // answers other input.
    default:
        return IP_GENERAL_FAILURE;
    }
}

} // namespace tarvelo
