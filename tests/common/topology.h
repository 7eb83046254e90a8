#pragma once

// A home machine's way to a host on the Internet, built of private network
// namespaces joined by veth pairs:
//
//     client ── router ── provider ── far
//       c0 ── rc   rp ── pr   pf ── f0
//
//     client–router      192.0.2.0/24      2001:db8:1::/64   (.2 client, .1 router)
//     router–provider    198.51.100.0/24   2001:db8:2::/64   (.1 router, .2 provider)
//     provider–far       203.0.113.0/24    2001:db8:3::/64   (.1 provider, .80 far)
//
// The client is the test process's own network namespace (enter one first:
// Isolation::Network), so the programs the test starts run there; it reaches
// everything through its default route via the router (its gateway), which
// forwards to the provider, which forwards to the far host. Documentation
// addresses only, and nothing leaves the namespaces. The router and the
// provider answer echo requests, and send time-exceeded errors without rate
// limit (the kernel's default of one a second per host would make a probe's
// answers depend on timing); the client's ping_group_range lets the test's
// group use ICMP datagram sockets.
//
// Set() switches the topology into one of the states a test of where an
// outage was needs, each from a whole topology again:
//
//     Fault::None              all up: everything answers
//     Fault::ClientLink        the client's link loses its carrier (the
//                              router's end is down): nothing answers
//     Fault::RouterSilent      the router neither forwards nor answers
//     Fault::ProviderLink      the link between router and provider is down
//                              (the provider's end): the router answers, the
//                              provider and beyond do not
//     Fault::FarLink           the provider's link toward the far host is down
//                              (the far end): the router answers, the provider
//                              answers (time-exceeded for a hop limit of 2),
//                              the far host does not
//
// The namespaces are changed from the calling thread, which enters each one
// for a moment (setns); other threads stay in the client.

#include <functional>
#include <string>
#include <vector>

namespace tarvelo::test {

class Topology {
public:
    enum class Fault { None, ClientLink, RouterSilent, ProviderLink, FarLink };

    // One place's address of each family.
    struct Place {
        const char* V4;
        const char* V6;
    };
    static constexpr Place Client{"192.0.2.2", "2001:db8:1::2"};
    // The router's address on the client's link: the client's gateway.
    static constexpr Place Gateway{"192.0.2.1", "2001:db8:1::1"};
    // The provider's address toward the router: the provider's first hop, two
    // hops from the client.
    static constexpr Place ProviderHop{"198.51.100.2", "2001:db8:2::2"};
    static constexpr Place Far{"203.0.113.80", "2001:db8:3::80"};
    // The client's interface.
    static constexpr const char* ClientInterface = "c0";

    Topology() = default;
    ~Topology();
    Topology(const Topology&) = delete;
    Topology& operator=(const Topology&) = delete;

    // Makes the other three namespaces, the links, addresses and routes, and
    // waits until the far host answers from the client (both families). False
    // with the reason when something is refused.
    bool Build(std::string& why);
    // Puts the whole topology back up, then makes `fault`; with Fault::None,
    // waits until the far host answers again.
    bool Set(Fault fault, std::string& why);

    // Whether the client's interface is up with its carrier, as the kernel
    // tells it now (a carrier's change takes a moment to show).
    static bool ClientHasCarrier();

private:
    enum Space { InClient, InRouter, InProvider, InFar, Spaces };
    // Runs `step` with the calling thread in the namespace `space`.
    bool In(Space space, const std::function<bool(std::string&)>& step, std::string& why);
    bool Ip(Space space, const std::vector<std::string>& args, std::string& why);
    // Writes /proc/sys/net/<path> in the namespace `space`.
    bool Sysctl(Space space, const std::string& path, const std::string& value, std::string& why);
    // A path by which `ip` finds the namespace `space`.
    std::string NamespacePath(Space space) const;
    bool Restore(std::string& why);
    bool WaitUntilUp(std::string& why);

    int Fd[Spaces] = {-1, -1, -1, -1};
};

} // namespace tarvelo::test
