#pragma once

#include "echo_service.h"
#include "shared_echo.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvelo {

// The system's echo service, opened at the very start of a program while it
// may still hold the privilege a raw ICMP socket needs (a file capability
// CAP_NET_RAW), and every privilege given up right after.
//
// Call it first thing in main(), before any library that the environment can
// steer (Qt's plugins, styles, input methods) is loaded: from then on the
// process holds no capability at all, and the open socket is the only thing
// that remains of the privilege.
struct EarlyEchoService {
    // The open service; null when the system refused it.
    std::unique_ptr<EchoService> service;
    // Why it could not be opened: the words of the engine's exception.
    std::string failure;
    // False when the privileges could not be given up (`why` says why); the
    // program must not go on then.
    bool privilegesDropped = false;
    std::string why;
};

EarlyEchoService OpenEchoServiceAndDropPrivileges();

// The same for a program that needs `count` services of its own: as many as
// the system gives, up to `count` (the first refusal ends the opening, its
// words in `failure`), then every privilege given up.
struct EarlyEchoServices {
    std::vector<std::unique_ptr<EchoService>> services;
    std::string failure;
    bool privilegesDropped = false;
    std::string why;
};
EarlyEchoServices OpenEchoServicesAndDropPrivileges(size_t count);

// The same for a program that watches many destinations through one shared
// socket per address family (see shared_echo.h); `sockets` is null, with
// `failure` saying why, when the system refused them.
struct EarlySharedEcho {
    std::unique_ptr<SharedEchoSocket> sockets;
    std::string failure;
    bool privilegesDropped = false;
    std::string why;
};
EarlySharedEcho OpenSharedEchoSocketAndDropPrivileges();

// Gives up every capability: effective, permitted, inheritable and ambient
// sets are emptied. True on success (also when there was nothing to give up).
bool DropAllCapabilities(std::string& why);

} // namespace tarvelo
