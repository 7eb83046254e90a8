#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tarvelo {

// One destination address of either family.
struct IpAddress {
    enum class Family : uint8_t { None, V4, V6 };
    Family family = Family::None;
    uint32_t v4 = 0;              // network byte order
    std::array<uint8_t, 16> v6{}; // as on the wire
    uint32_t scope = 0;           // IPv6 zone: the interface index, 0 for none

    static IpAddress FromV4(uint32_t address) {
        IpAddress a;
        a.family = Family::V4;
        a.v4 = address;
        return a;
    }
    bool IsV6() const { return family == Family::V6; }
    bool operator==(const IpAddress& o) const {
        if (family != o.family)
            return false;
        if (family == Family::V4)
            return v4 == o.v4;
        return family == Family::None || (v6 == o.v6 && scope == o.scope);
    }
    bool operator!=(const IpAddress& o) const { return !(*this == o); }
};

// Which family a destination may have.
enum class AddressFamily {
    Any,  // an IPv4 address where there is one, else an IPv6 one
    IPv4, // IPv4 only
    IPv6, // IPv6 only
};

// An IPv6 address text (RFC 4291 forms, with an optional "%zone" that names an
// interface or gives its index) to an address; false for anything else,
// including every IPv4 form.
bool ParseIpv6Address(const std::string& text, IpAddress& address);

// Text of an address: dotted decimal for IPv4, the RFC 5952 form for IPv6,
// followed by "%" and the interface's name (or index) when it has a zone.
std::string FormatIpAddress(const IpAddress& address);

// Looks `name` up with the system's resolver as LookupHostName does. With
// AddressFamily::Any the IPv4 lookup comes first, exactly as LookupHostName;
// only when it finds nothing is the name looked up as an IPv6 host, and then
// the first IPv6 address is taken (the IPv4 lookup's error is kept when that
// finds nothing either). Safe on any thread.
bool LookupHostAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error);

} // namespace tarvelo
