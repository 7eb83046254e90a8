/*
 * Builds a chain of four network namespaces and breaks it on demand, by moving the calling thread
 * into one of them, running a step there and moving it back. Build keeps an open descriptor for
 * each namespace, joins them with veth pairs and adds the addresses, then leaves link states,
 * forwarding and routes to Restore. Set goes through Restore as well, so a fault is made on a
 * whole topology and not on top of the previous one. Build has to succeed before Set, since the
 * other namespaces are reached through those descriptors.
 */
#include "topology.h"

#include "namespaces.h"

#include "ping/icmp.h"
#include "ping/ip_address.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tarvelo::test {

namespace {

// The links: each end's namespace and interface.
struct LinkEnd {
    // An int because the enum Topology::Space is private and cannot be named out here; Restore
    // casts it back.
    int Space;
    const char* Interface;
};

// Namespaces belong to threads, and /proc/self would name the main thread's. The open descriptor
// keeps the namespace alive when no thread is in it; on failure the result is -1 with errno set.
int OpenThreadNamespace() {
    return open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
}

// Whether an echo request to `address` from here gets its reply.
bool Answered(const char* address, int timeoutMs) {
    // An exception counts as no answer, so WaitUntilUp simply tries again while the links settle.
    try {
        TICMP icmp;
        icmp.SetAddress(address);
        icmp.SetTimeout(timeoutMs);
        return icmp.Ping() > 0;
    } catch (const TICMPException&) {
        return false;
    }
}

} // namespace

// The socket only carries the ioctl, but it belongs to the calling thread's namespace, so the
// thread must be in the client. An error reads as no carrier.
bool Topology::ClientHasCarrier() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, ClientInterface, IFNAMSIZ - 1);
    const bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    // IFF_UP is the administrative state and stays set when the other end goes down; IFF_RUNNING
    // is the flag that follows the carrier.
    return ok && (ifr.ifr_flags & IFF_UP) != 0 && (ifr.ifr_flags & IFF_RUNNING) != 0;
}

Topology::~Topology() {
    // The three namespaces go with the last reference to each, and their
    // links with them (the client's end too).
    for (int& fd : Fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

// Goes through this process's descriptor table by pid, because `ip` is another process and
// /proc/self would be its own. Process 4321 with descriptor 7 gives /proc/4321/fd/7, which works
// only while the descriptor is open.
std::string Topology::NamespacePath(Space space) const {
    return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(Fd[space]);
}

// The thread is in the client before and after each call, whatever the step returns. A step must
// not call In for another namespace itself: the inner call would leave the thread in the client
// for the rest of the outer step.
bool Topology::In(Space space, const std::function<bool(std::string&)>& step, std::string& why) {
    if (space == InClient)
        return step(why);
    if (setns(Fd[space], CLONE_NEWNET) != 0) {
        why = std::string("cannot enter a namespace of the topology: ") + std::strerror(errno);
        return false;
    }
    const bool ok = step(why);
    if (setns(Fd[InClient], CLONE_NEWNET) != 0) {
        // The thread would go on in the wrong namespace.
        std::perror("topology: cannot go back to the client's namespace");
        std::abort();
    }
    return ok;
}

bool Topology::Ip(Space space, const std::vector<std::string>& args, std::string& why) {
    // A started program inherits the network namespace of the thread that starts it, so `ip` needs
    // no namespace argument.
    return In(
        space, [&](std::string& w) { return RunIp(args, w); }, why);
}

bool Topology::Sysctl(Space space, const std::string& path, const std::string& value,
                      std::string& why) {
    return In(
        space,
        [&](std::string& w) {
            // The path must begin with "ipv4/" or "ipv6/", both five characters long:
            // "ipv6/icmp/ratelimit" becomes the name "icmp/ratelimit" for the IPv6 writer.
            const bool v6 = path.rfind("ipv6/", 0) == 0;
            const std::string name = path.substr(5);
            return v6 ? WriteIpv6Sysctl(name, value, w) : WriteIpv4Sysctl(name, value, w);
        },
        why);
}

bool Topology::Build(std::string& why) {
    // Taken first, because In and the loop below need this descriptor to bring the thread back.
    Fd[InClient] = OpenThreadNamespace();
    if (Fd[InClient] < 0) {
        why = std::string("cannot open the client's namespace: ") + std::strerror(errno);
        return false;
    }
    // Addresses are kept when a link goes down and usable at once (no
    // duplicate address detection), errors are not rate-limited, and the
    // test's group may send echo requests.
    auto common = [&](Space space) {
        // New interfaces start from the "default" values, so these are written before any veth
        // pair exists. The chain stops at the first refusal, whose reason is then in `why`.
        return Sysctl(space, "ipv6/conf/all/keep_addr_on_down", "1", why) &&
               Sysctl(space, "ipv6/conf/default/keep_addr_on_down", "1", why) &&
               Sysctl(space, "ipv6/conf/all/accept_dad", "0", why) &&
               Sysctl(space, "ipv6/conf/default/accept_dad", "0", why) &&
               Sysctl(space, "ipv4/icmp_ratelimit", "0", why) &&
               Sysctl(space, "ipv6/icmp/ratelimit", "0", why);
    };
    // The range is a lowest and a highest group id, here the same one: group 0 gives "0 0".
    const std::string group = std::to_string(getegid());
    if (!common(InClient) || !Sysctl(InClient, "ipv4/ping_group_range", group + " " + group, why))
        return false;
    for (const Space space : {InRouter, InProvider, InFar}) {
        // This moves the thread itself into the new namespace. The descriptor must be taken before
        // the thread leaves, or the namespace would vanish with nothing holding it.
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("the kernel refused a network namespace: ") + std::strerror(errno);
            return false;
        }
        Fd[space] = OpenThreadNamespace();
        // Saved because the setns below may overwrite errno. The result of the open is looked at
        // only after the thread is back in the client, so an early return does not strand it.
        const int error = errno;
        if (setns(Fd[InClient], CLONE_NEWNET) != 0) {
            std::perror("topology: cannot go back to the client's namespace");
            std::abort();
        }
        if (Fd[space] < 0) {
            why = std::string("cannot keep a namespace: ") + std::strerror(error);
            return false;
        }
        if (!Ip(space, {"link", "set", "lo", "up"}, why) || !common(space))
            return false;
    }
    // Each command makes both ends of a link and puts the second straight into the neighbour's
    // namespace, so all the namespaces must exist by now.
    if (!Ip(InClient,
            {"link", "add", "c0", "type", "veth", "peer", "name", "rc", "netns",
             NamespacePath(InRouter)},
            why) ||
        !Ip(InRouter,
            {"link", "add", "rp", "type", "veth", "peer", "name", "pr", "netns",
             NamespacePath(InProvider)},
            why) ||
        !Ip(InProvider,
            {"link", "add", "pf", "type", "veth", "peer", "name", "f0", "netns",
             NamespacePath(InFar)},
            why))
        return false;
    struct Address {
        Space In;
        const char* Interface;
        const char* V4;
        const char* V6;
    };
    const Address addresses[] = {
        {InClient, "c0", "192.0.2.2/24", "2001:db8:1::2/64"},
        {InRouter, "rc", "192.0.2.1/24", "2001:db8:1::1/64"},
        {InRouter, "rp", "198.51.100.1/24", "2001:db8:2::1/64"},
        {InProvider, "pr", "198.51.100.2/24", "2001:db8:2::2/64"},
        {InProvider, "pf", "203.0.113.1/24", "2001:db8:3::1/64"},
        {InFar, "f0", "203.0.113.80/24", "2001:db8:3::80/64"},
    };
    // Added while the links are still down; Restore then brings them up. Since addresses outlive a
    // link going down, Restore never has to add them again.
    for (const Address& a : addresses) {
        if (!Ip(a.In, {"address", "add", a.V4, "dev", a.Interface}, why) ||
            !Ip(a.In, {"address", "add", a.V6, "dev", a.Interface, "nodad"}, why))
            return false;
    }
    return Restore(why) && WaitUntilUp(why);
}

// Can be run on a topology in any state, including a fresh one, where it sets forwarding and
// routes for the first time. Links come before routes, because a route through a gateway is
// refused while its interface is down.
bool Topology::Restore(std::string& why) {
    const LinkEnd links[] = {{InClient, "c0"},   {InRouter, "rc"},   {InRouter, "rp"},
                             {InProvider, "pr"}, {InProvider, "pf"}, {InFar, "f0"}};
    for (const LinkEnd& l : links) {
        if (!Ip(static_cast<Space>(l.Space), {"link", "set", l.Interface, "up"}, why))
            return false;
    }
    for (const Space space : {InRouter, InProvider}) {
        if (!Sysctl(space, "ipv4/ip_forward", "1", why) ||
            !Sysctl(space, "ipv6/conf/all/forwarding", "1", why) ||
            !Sysctl(space, "ipv4/icmp_echo_ignore_all", "0", why) ||
            !Sysctl(space, "ipv6/icmp/echo_ignore_all", "0", why))
            return false;
    }
    // A link taken down takes the routes through it along; put them back.
    struct Route {
        Space In;
        const char* Family;
        const char* To;
        const char* Via;
    };
    const Route routes[] = {
        {InClient, "-4", "default", "192.0.2.1"},
        {InClient, "-6", "default", "2001:db8:1::1"},
        {InRouter, "-4", "default", "198.51.100.2"},
        {InRouter, "-6", "default", "2001:db8:2::2"},
        {InProvider, "-4", "192.0.2.0/24", "198.51.100.1"},
        {InProvider, "-6", "2001:db8:1::/64", "2001:db8:2::1"},
        {InFar, "-4", "default", "203.0.113.1"},
        {InFar, "-6", "default", "2001:db8:3::1"},
    };
    for (const Route& r : routes) {
        // "replace" also creates a missing route, while "add" would fail on the ones that
        // survived.
        if (!Ip(r.In, {r.Family, "route", "replace", r.To, "via", r.Via}, why))
            return false;
    }
    return true;
}

bool Topology::WaitUntilUp(std::string& why) {
    // Neighbours are found afresh after a link came back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool v4 = false, v6 = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // A family that has answered once is not asked again. A pass takes up to about 1.1 s (two
        // timeouts of 500 ms and the pause), and the deadline is checked only between passes, so
        // the wait can run slightly past 20 s.
        v4 = v4 || Answered(Far.V4, 500);
        v6 = v6 || Answered(Far.V6, 500);
        if (v4 && v6)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = std::string("the far host does not answer from the client within 20 s (IPv4 ") +
          (v4 ? "answers" : "does not") + ", IPv6 " + (v6 ? "answers" : "does not") + ")";
    return false;
}

bool Topology::Set(Fault fault, std::string& why) {
    if (!Restore(why))
        return false;
    switch (fault) {
    case Fault::None:
        return WaitUntilUp(why);
    case Fault::ClientLink: {
        // The router's end is taken down, not c0, so the client's interface stays up and loses
        // only its carrier, as with an unplugged cable.
        if (!Ip(InRouter, {"link", "set", "rc", "down"}, why))
            return false;
        // The client sees its carrier go when the kernel gets round to it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ClientHasCarrier()) {
            if (std::chrono::steady_clock::now() > deadline) {
                why = "the client's link keeps its carrier 10 s after the router's end went down";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    case Fault::RouterSilent:
        // No link is touched, so the client keeps its carrier. Turning off forwarding alone would
        // leave the gateway answering echo requests, hence the other two settings.
        return Sysctl(InRouter, "ipv4/ip_forward", "0", why) &&
               Sysctl(InRouter, "ipv6/conf/all/forwarding", "0", why) &&
               Sysctl(InRouter, "ipv4/icmp_echo_ignore_all", "1", why) &&
               Sysctl(InRouter, "ipv6/icmp/echo_ignore_all", "1", why);
    case Fault::ProviderLink:
        return Ip(InProvider, {"link", "set", "pr", "down"}, why);
    case Fault::FarLink:
        return Ip(InFar, {"link", "set", "f0", "down"}, why);
    }
    return false;
}

} // namespace tarvelo::test
