/*
 * Opens the ICMP sockets first and empties the capability sets second, because a raw socket may
 * need the privilege. A refused opening becomes text in `failure` and does not skip the drop.
 */
#include "privileges.h"

#include "icmp.h"

namespace tarvelo {

EarlyEchoService OpenEchoServiceAndDropPrivileges() {
    EarlyEchoService early;
    try {
        early.service = OpenSystemEchoService();
    } catch (const TICMPException& e) {
        early.failure = e.what();
    }
    early.privilegesDropped = DropAllCapabilities(early.why);
    return early;
}

EarlyEchoServices OpenEchoServicesAndDropPrivileges(size_t count) {
    EarlyEchoServices early;
    early.services.reserve(count);
    try {
        // Counts services really opened: if the third of four is refused, the first two stay in
        // the list.
        while (early.services.size() < count)
            early.services.push_back(OpenSystemEchoService());
    } catch (const TICMPException& e) {
        early.failure = e.what();
    }
    early.privilegesDropped = DropAllCapabilities(early.why);
    return early;
}

EarlySharedEcho OpenSharedEchoSocketAndDropPrivileges() {
    EarlySharedEcho early;
    try {
        early.sockets = OpenSharedEchoSocket();
    } catch (const TICMPException& e) {
        early.failure = e.what();
    }
    early.privilegesDropped = DropAllCapabilities(early.why);
    return early;
}

} // namespace tarvelo
