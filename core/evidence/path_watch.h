#pragma once

#include "verdict/verdict.h"

#include <memory>
#include <string>

namespace tarvelo {

// This machine's side of the path to one destination, as its routing tables
// and the route's interface say.
struct LocalPathReading {
    LocalPath state = LocalPath::Unknown;
    // The route's interface (0 and empty when there is no route).
    int interfaceIndex = 0;
    std::string interfaceName;
    // The route's next hop, as text; empty when the destination is on the
    // interface's own link (or there is no route).
    std::string gateway;
    // Why the reading is Unknown: the system refused to tell.
    std::string why;
};

// Reads the route to a destination and the state of its interface, and tells
// when links, addresses or routes change, over the system's routing socket.
// Nothing of it needs privilege.
class PathWatch {
public:
    virtual ~PathWatch() = default;

    // The path to `destination` (an IPv4 or IPv6 address as text) now.
    // `lastInterface` is the interface of the route the destination had
    // before: when the route is gone, that interface tells why (down, no
    // carrier, no address) and the reading keeps it.
    virtual LocalPathReading Read(const std::string& destination, int lastInterface) = 0;

    // Becomes readable when a link, an address or a route changed; then call
    // TakeChanges and Read again.
    virtual int ChangeDescriptor() const = 0;
    // Reads the change notices waiting, without blocking; true when there
    // was at least one (or when so many came that some were lost).
    virtual bool TakeChanges() = 0;
};

// The system's routing socket; null with the reason in `why` when it cannot
// be opened.
std::unique_ptr<PathWatch> OpenPathWatch(std::string& why);

} // namespace tarvelo
