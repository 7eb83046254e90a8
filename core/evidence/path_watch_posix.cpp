/*
 * Works out the local state of a route by asking the kernel over netlink, and notices when that
 * state may have changed. Read asks for the route, then for the flags of its interface, then for
 * that interface's addresses, and stops at the first thing that settles the state. Requests and
 * change notices have a socket each, so a notice never turns up among the answers. Requests share
 * one sequence counter without a lock, so Read must not run in two threads at once on the same
 * object.
 */
#include "core/evidence/path_watch.h"

#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tarvelo {

namespace {

// The attributes of one routing message, by type.
class Attributes {
public:
    // RTA_NEXT lowers `length` as it goes, and RTA_OK stops at an attribute that would run past
    // the end. The table holds pointers into the message, so it must not outlive the buffer. If a
    // type occurs twice, the last one stays.
    Attributes(const rtattr* first, int length) {
        for (const rtattr* a = first; RTA_OK(a, length); a = RTA_NEXT(a, length))
            if (a->rta_type < Max)
                found_[a->rta_type] = a;
    }
    const rtattr* operator[](int type) const { return type < Max ? found_[type] : nullptr; }

private:
    // Types from here up are ignored, both on storing and on lookup; those looked up in this code
    // lie well below.
    static constexpr int Max = 64;
    const rtattr* found_[Max] = {};
};

std::string AddressText(int family, const rtattr* attribute) {
    if (!attribute)
        return {};
    const size_t size = RTA_PAYLOAD(attribute);
    // inet_ntop reads 4 or 16 bytes going by the family alone, so a payload of another size has to
    // be turned away before it.
    if ((family == AF_INET && size != 4) || (family == AF_INET6 && size != 16))
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(family, RTA_DATA(attribute), text, sizeof text))
        return {};
    return text;
}

class NetlinkPathWatch final : public PathWatch {
public:
    // Takes over both descriptors; the destructor closes them.
    NetlinkPathWatch(int requests, int changes) : requests_(requests), changes_(changes) {}
    ~NetlinkPathWatch() override {
        close(requests_);
        close(changes_);
    }

    LocalPathReading Read(const std::string& destination, int lastInterface) override;
    int ChangeDescriptor() const override { return changes_; }
    bool TakeChanges() override;

private:
    // `found` stays false when the kernel refused or gave no link, and then the other fields mean
    // nothing.
    struct Link {
        bool found = false;
        unsigned flags = 0;
        std::string name;
    };

    // Sends one request and collects the messages of its answer (up to the
    // end of a dump); false with errno set by the system's answer.
    bool Ask(nlmsghdr* request, std::vector<char>& answer);
    Link ReadLink(int index);
    bool HasAddress(int index, int family);
    // The reading's state from the interface it names.
    void JudgeInterface(LocalPathReading& reading, int family, bool routed);

    int requests_;
    int changes_;
    // Number of the latest request, by which Ask knows its own answers.
    uint32_t sequence_ = 0;
};

// Sends one request and reads until its answer is complete: one message for a plain request, or
// messages over several reads up to NLMSG_DONE for a dump. A true result can still come with an
// empty answer, so callers that need a message check for that.
bool NetlinkPathWatch::Ask(nlmsghdr* request, std::vector<char>& answer) {
    request->nlmsg_seq = ++sequence_;
    // The port number stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(requests_, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
        return false;
    answer.clear();
    // What does not fit into the buffer is cut off by recv and lost, so it is far larger than a
    // single answer needs.
    std::vector<char> buffer(32768);
    const bool dump = request->nlmsg_flags & NLM_F_DUMP;
    for (;;) {
        const ssize_t got = recv(requests_, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // This is also where the one-second limit of the request socket ends up, as EAGAIN.
            // The late answer stays in the socket, and the next call skips it by its sequence
            // number.
            return false;
        }
        int length = static_cast<int>(got);
        for (auto* m = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(m, length);
             m = NLMSG_NEXT(m, length)) {
            if (m->nlmsg_seq != sequence_)
                continue; // the answer to an earlier request that gave up
            if (m->nlmsg_type == NLMSG_DONE)
                return true;
            if (m->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
                // An error message with code 0 is an acknowledgement, not a failure.
                if (error->error == 0 && !dump)
                    return true;
                // The kernel sends the code negated: -ENETUNREACH becomes ENETUNREACH in errno,
                // where Read looks for it.
                errno = -error->error;
                return false;
            }
            const char* start = reinterpret_cast<const char*>(m);
            // Copied with its padding, so that the next message starts on the boundary where
            // NLMSG_NEXT looks for it when HasAddress walks the answer.
            answer.insert(answer.end(), start, start + NLMSG_ALIGN(m->nlmsg_len));
            if (!dump)
                return true;
        }
    }
}

NetlinkPathWatch::Link NetlinkPathWatch::ReadLink(int index) {
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    // Header and body are 16 bytes each, which makes 32. The empty braces above zero every field
    // that is not set here.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.info.ifi_family = AF_UNSPEC;
    // The index picks a single link, so this is no dump and one message is the whole answer.
    request.info.ifi_index = index;
    std::vector<char> answer;
    Link link;
    if (!Ask(&request.header, answer) || answer.empty())
        return link;
    const auto* m = reinterpret_cast<const nlmsghdr*>(answer.data());
    if (m->nlmsg_type != RTM_NEWLINK)
        return link;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(m));
    link.found = true;
    link.flags = info->ifi_flags;
    const Attributes attributes(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(m)));
    // The name is read no further than its payload, even if the closing zero were missing.
    if (const rtattr* name = attributes[IFLA_IFNAME])
        link.name.assign(static_cast<const char*>(RTA_DATA(name)),
                         strnlen(static_cast<const char*>(RTA_DATA(name)), RTA_PAYLOAD(name)));
    return link;
}

// Asks for the addresses of the whole family and looks for the interface among them. Scope is not
// tested, so an IPv6 link-local address counts too. A refused request gives false, the same as
// having no address.
bool NetlinkPathWatch::HasAddress(int index, int family) {
    struct {
        nlmsghdr header;
        ifaddrmsg address;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.address.ifa_family = static_cast<unsigned char>(family);
    std::vector<char> answer;
    if (!Ask(&request.header, answer))
        return false;
    int length = static_cast<int>(answer.size());
    for (auto* m = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(m, length);
         m = NLMSG_NEXT(m, length)) {
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
        if (m->nlmsg_type == RTM_NEWADDR && static_cast<int>(address->ifa_index) == index &&
            address->ifa_family == family)
            return true;
    }
    return false;
}

// Needs interfaceIndex to be set, and fills in the name and the state. With `routed` false the
// result is never Up: an interface with nothing wrong then means that just the route is missing.
void NetlinkPathWatch::JudgeInterface(LocalPathReading& reading, int family, bool routed) {
    const Link link = ReadLink(reading.interfaceIndex);
    if (!link.found) {
        // The interface itself is gone (a USB adapter pulled out).
        reading.state = LocalPath::NoRoute;
        return;
    }
    reading.interfaceName = link.name;
    // Tested from the bottom up, so that the most basic cause is the one named. An interface that
    // is switched off has no carrier either, and would be called NoCarrier if the second test came
    // first.
    if (!(link.flags & IFF_UP))
        reading.state = LocalPath::InterfaceDown;
    else if (!(link.flags & IFF_LOWER_UP))
        reading.state = LocalPath::NoCarrier;
    else if (!HasAddress(reading.interfaceIndex, family))
        reading.state = LocalPath::NoAddress;
    else
        reading.state = routed ? LocalPath::Up : LocalPath::NoRoute;
}

LocalPathReading NetlinkPathWatch::Read(const std::string& destination, int lastInterface) {
    LocalPathReading reading;
    unsigned char address[16] = {};
    int family = AF_INET;
    size_t size = 4;
    // Tried as IPv4 first; whatever fails there must be IPv6. The buffer has room for either.
    if (inet_pton(AF_INET, destination.c_str(), address) != 1) {
        family = AF_INET6;
        size = 16;
        // A zone ("%eth0") names the interface, not the route.
        const std::string bare = destination.substr(0, destination.find('%'));
        if (inet_pton(AF_INET6, bare.c_str(), address) != 1) {
            // The state keeps its initial Unknown here, and `why` says what was wrong.
            reading.why = "not an address: " + destination;
            return reading;
        }
    }

    struct {
        nlmsghdr header;
        rtmsg route;
        // Room for the one attribute sent, at most 20 bytes: 4 of header and 16 of IPv6 address.
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.route.rtm_family = static_cast<unsigned char>(family);
    // 32 or 128 bits: the question is about this one address, not about a network.
    request.route.rtm_dst_len = static_cast<unsigned char>(size * 8);
    // The attribute has to start at the aligned end of the route message, at byte 16 + 12 = 28,
    // and the length is raised only after it is filled in. For IPv4 the attribute takes 8 bytes,
    // so the request ends at 36; for IPv6 it takes 20, which gives 48.
    auto* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                          NLMSG_ALIGN(request.header.nlmsg_len));
    dst->rta_type = RTA_DST;
    dst->rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    std::memcpy(RTA_DATA(dst), address, size);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);

    std::vector<char> answer;
    if (!Ask(&request.header, answer) || answer.empty()) {
        // Saved at once, because the calls below may overwrite errno.
        const int error = errno;
        if (error == ENETUNREACH || error == EHOSTUNREACH || error == EACCES || error == EINVAL ||
            error == ESRCH || error == ENETDOWN) {
            // No route (or one that refuses: unreachable, prohibit, blackhole).
            // The interface it had before, if any, tells why.
            if (lastInterface > 0) {
                reading.interfaceIndex = lastInterface;
                // False for `routed`: the earlier interface can explain the loss but cannot make
                // the path Up.
                JudgeInterface(reading, family, false);
            } else {
                reading.state = LocalPath::NoRoute;
            }
        } else {
            // Other errors, such as EAGAIN after the time limit, say nothing about the path, so it
            // stays Unknown and is not called NoRoute.
            reading.why = std::string("the routing socket refused: ") + std::strerror(error);
        }
        return reading;
    }
    const auto* m = reinterpret_cast<const nlmsghdr*>(answer.data());
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(m));
    if (m->nlmsg_type != RTM_NEWROUTE) {
        reading.why = "the routing socket gave no route";
        return reading;
    }
    // RTN_LOCAL covers this machine's own addresses, such as 127.0.0.1. Other types, broadcast and
    // multicast among them, count as no route here.
    if (route->rtm_type != RTN_UNICAST && route->rtm_type != RTN_LOCAL) {
        reading.state = LocalPath::NoRoute;
        return reading;
    }
    const Attributes attributes(RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(m)));
    if (const rtattr* oif = attributes[RTA_OIF])
        std::memcpy(&reading.interfaceIndex, RTA_DATA(oif), sizeof(int));
    // A route without this attribute leads straight onto the link, and AddressText then returns
    // the empty string that stands for it.
    reading.gateway = AddressText(family, attributes[RTA_GATEWAY]);
    // Without an interface attribute the index is still 0, and JudgeInterface would have nothing
    // to ask about.
    if (reading.interfaceIndex <= 0) {
        reading.state = LocalPath::NoRoute;
        return reading;
    }
    JudgeInterface(reading, family, true);
    return reading;
}

// The notices are not interpreted: that one came is enough, as Read asks for the present state
// afresh. A notice longer than the buffer may therefore be cut off without harm.
bool NetlinkPathWatch::TakeChanges() {
    bool changed = false;
    char buffer[8192];
    // A bounded number of reads: a flood of notices cannot hold the caller,
    // and whatever is left keeps the descriptor readable.
    for (int i = 0; i < 64; ++i) {
        const ssize_t got = recv(changes_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            changed = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS) {
            // Notices were lost: something changed.
            changed = true;
            continue;
        }
        // Usually EAGAIN, as the queue is empty. Any other error ends the loop as well, and what
        // was seen before it still counts.
        break;
    }
    return changed;
}

// `groups` is a bit mask of the changes to be told about; 0 makes a socket for requests. Returns
// the descriptor, which the caller must close, or -1 with the reason in `why`.
int OpenRoutingSocket(unsigned groups, std::string& why) {
    // SOCK_CLOEXEC keeps the descriptor out of programs that this process starts.
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        why = std::string("cannot open the routing socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
        // The text is made before close, which could change errno.
        why = std::string("cannot bind the routing socket: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    if (groups == 0) {
        // The kernel answers at once; a bound on the wait all the same, so
        // that the monitor's thread can never hang on it.
        const timeval limit{1, 0};
        // Only the request socket gets the limit; the one for changes is read with MSG_DONTWAIT
        // and never waits.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return fd;
}

} // namespace

std::unique_ptr<PathWatch> OpenPathWatch(std::string& why) {
    const int requests = OpenRoutingSocket(0, why);
    if (requests < 0)
        return nullptr;
    // The groups match what Read looks at: link flags, and the addresses and routes of both
    // families. A state that depended on anything else would change without a notice.
    const int changes = OpenRoutingSocket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE |
                                              RTMGRP_IPV6_IFADDR | RTMGRP_IPV6_ROUTE,
                                          why);
    if (changes < 0) {
        // Until the object exists, nobody else owns the first descriptor, so it has to be closed
        // here.
        close(requests);
        return nullptr;
    }
    return std::make_unique<NetlinkPathWatch>(requests, changes);
}

} // namespace tarvelo
