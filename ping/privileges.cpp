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
