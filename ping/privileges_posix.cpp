#include "privileges.h"

#include <sys/capability.h>

#include <cerrno>
#include <cstring>

namespace tarvelo {

bool DropAllCapabilities(std::string& why) {
    // An empty set for effective, permitted and inheritable; emptying the
    // permitted set also empties the ambient one.
    cap_t none = cap_init();
    if (none == nullptr) {
        why = std::string("cap_init: ") + std::strerror(errno);
        return false;
    }
    const int rc = cap_set_proc(none);
    const int err = errno;
    cap_free(none);
    if (rc != 0) {
        why = std::string("cap_set_proc: ") + std::strerror(err);
        return false;
    }
    // The process stays not dumpable (the kernel made it so when a file
    // capability was granted): another process of the same user must not be
    // able to attach to it and use its raw socket.
    return true;
}

} // namespace tarvelo
