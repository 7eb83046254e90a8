#include "privileges.h"

namespace tarvelo {

// The system's ICMP library needs no privilege on Windows: there is nothing to
// give up.
bool DropAllCapabilities(std::string&) {
    return true;
}

} // namespace tarvelo
