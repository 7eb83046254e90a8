#include "echo_service_posix.h"

#include "icmp.h"

#include <arpa/inet.h>

namespace tarvelo {

std::unique_ptr<EchoService> OpenSystemEchoService() {
    throw TICMPException("Unable to get ping handle");
}

uint32_t ParseDottedAddress(const std::string& text) { return inet_addr(text.c_str()); }

std::string FormatDottedAddress(uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    return inet_ntoa(a);
}

} // namespace tarvelo

namespace tarvelo {
bool LookupHostName(const std::string&, uint32_t&, uint32_t& error) {
    error = 11001;
    return false;
}
} // namespace tarvelo
