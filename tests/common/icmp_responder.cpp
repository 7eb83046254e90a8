/*
 * Plays the far end of a ping: a worker thread reads echo requests from a raw socket and answers
 * each with the packets the next script step asks for, delayed or spoiled as told. Steps can be
 * parsed from text beforehand. Receiving turns a step into held packets with due times; the loop
 * sleeps until the earliest, builds the whole IPv4 or IPv6 datagram, sends it and records the
 * outcome. Callers and the worker share the script, requests and results under one mutex. Sockets
 * are opened before the thread starts and closed only after it has been joined.
 */
#include "icmp_responder.h"

#include "ping/icmp_packet.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace tarvelo::test {

namespace {

// Present-day times are about 1.7e18 ns, which fits in a signed 64-bit integer. The cast comes
// before the multiplication so that it is done in 64 bits.
int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

int64_t Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return Nanoseconds(t);
}

// Writes network byte order one byte at a time, so neither the host's byte order nor the alignment
// of p matters: 0x1234 becomes 0x12, 0x34.
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Accepts a number only when it fills the whole text: for "12x" stoi uses 2 of 3 characters, so
// the result is false. Signs are allowed, as the deltas need them. Text that is no number or does
// not fit an int makes stoi throw, which also gives false. The value may have been written even
// then, so callers must look at the result first.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty())
        return false;
    size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (...) {
        return false;
    }
    return used == text.size();
}

// Reads one packet as a kind followed by options, separated by slashes.
// "unreach=1/hold=50/quote=8" gives Unreachable with code 1, holdMs 50 and quoteBytes 8. On
// failure p is left partly filled and why names the offending part.
bool ParsePacket(const std::string& text, ResponderPacket& p, std::string& why) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        // Without a further slash the count is npos less start, which substr cuts to the rest of
        // the text. A trailing slash yields an empty part, which is refused below as an unknown
        // option.
        parts.push_back(text.substr(start, slash - start));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    p = ResponderPacket{};
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const size_t eq = part.find('=');
        const std::string key = part.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        int n = 0;
        const bool number = ParseInt(value, n);
        // The first part must be the kind. Codes are limited to 0 to 255 because they go into a
        // single byte of the ICMP header.
        if (i == 0) {
            if (key == "reply" && value.empty())
                p.kind = ResponderPacket::Kind::Reply;
            else if (key == "unreach" && number && n >= 0 && n <= 255)
                p.kind = ResponderPacket::Kind::Unreachable;
            else if (key == "timex" && number && n >= 0 && n <= 255)
                p.kind = ResponderPacket::Kind::TimeExceeded;
            else if (key == "quench" && value.empty())
                p.kind = ResponderPacket::Kind::SourceQuench;
            else if (key == "param" && value.empty())
                p.kind = ResponderPacket::Kind::ParameterProblem;
            else if (key == "toobig" && value.empty())
                p.kind = ResponderPacket::Kind::PacketTooBig;
            else {
                why = "unknown packet \"" + part + "\"";
                return false;
            }
            // Only "unreach" and "timex" get here with a number, so the other kinds have code 0.
            p.code = static_cast<uint8_t>(number ? n : 0);
            continue;
        }
        // Options may come in any order, and a repeated one overrides the earlier. A "from"
        // address is tried as IPv4, then as IPv6; the family set with it tells the builders which
        // member holds the address.
        if (key == "hold" && number && n >= 0)
            p.holdMs = n;
        else if (key == "id" && number)
            p.idDelta = n;
        else if (key == "seq" && number)
            p.seqDelta = n;
        else if (key == "badsum" && value.empty())
            p.badChecksum = true;
        else if (key == "len" && number)
            p.lengthDelta = n;
        else if (key == "data" && value.empty())
            p.changeData = true;
        else if (key == "ttl" && number && n >= 1 && n <= 255)
            p.ttl = static_cast<uint8_t>(n);
        else if (key == "quote" && number && n >= 0)
            p.quoteBytes = static_cast<size_t>(n);
        else if (key == "from" && inet_pton(AF_INET, value.c_str(), &p.source.v4) == 1)
            p.source.family = IpAddress::Family::V4;
        else if (key == "from" && inet_pton(AF_INET6, value.c_str(), p.source.v6.data()) == 1)
            p.source.family = IpAddress::Family::V6;
        else {
            why = "unknown option \"" + part + "\"";
            return false;
        }
    }
    return true;
}

} // namespace

// Splits a step at its commas: "reply,reply/hold=20" is two answers to one request, the second 20
// ms later. "silent" is the way to write an empty step, since an empty text is refused as an
// unknown packet. On failure the step keeps the packets read before the bad one.
bool ParseResponderStep(const std::string& text, ResponderStep& step, std::string& why) {
    step.clear();
    if (text == "silent")
        return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        ResponderPacket p;
        if (!ParsePacket(text.substr(start, comma - start), p, why))
            return false;
        step.push_back(p);
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

struct IcmpResponder::State {
    // One answer waiting for its time. The request is an index into requests and rawRequests, the
    // packet its place in the step. The spec is a copy, so a new script does not change answers
    // already waiting.
    struct Held {
        int64_t dueMono;
        size_t request;
        size_t packet;
        ResponderPacket spec;
    };

    bool v6 = false;
    int receiver = -1; // raw ICMP (ICMPv6) socket: the echo requests
    int sender = -1;   // raw IP socket (IP_HDRINCL, IPV6_HDRINCL): the answers
    int wake = -1;     // eventfd: stop
    std::thread thread;

    // Guards the members from here down to onSent. The two buffers after them are touched by the
    // worker alone and need no lock.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ResponderStep> steps;
    // Used for each request once the steps have run out. Until SetScript is called there are no
    // steps, so every request gets this one default packet.
    ResponderStep then{ResponderPacket{}};
    size_t stepIndex = 0;
    std::vector<ResponderRequest> requests;
    // Runs parallel to requests: both grow together under the lock and are not trimmed, so an
    // index held by a waiting answer stays valid.
    std::vector<std::vector<uint8_t>> rawRequests; // IP (IPv6) header + ICMP message
    std::vector<ResponderSent> sent;
    std::vector<Held> held;
    std::function<void(const ResponderRequest&, size_t)> onRequest;
    std::function<void(const ResponderSent&)> onSent;

    // 64 KiB holds the largest IP datagram, 65535 bytes, so no request is cut short.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    std::vector<uint8_t> control = std::vector<uint8_t>(512);

    void Run();
    void Receive();
    // The request's IP header and ICMP message from a received datagram; false
    // for anything but an echo request.
    bool Parse4(size_t n, ResponderRequest& r, std::vector<uint8_t>& raw);
    bool Parse6(size_t n, const sockaddr_in6& from, msghdr& msg, ResponderRequest& r,
                std::vector<uint8_t>& raw);
    void SendDue();
    void SendOne(const Held& h);
    // The whole datagram of one answer; empty with `error` set when the family
    // has no such packet.
    std::vector<uint8_t> Build4(const ResponderPacket& spec, const ResponderRequest& request,
                                const std::vector<uint8_t>& original, int& error) const;
    std::vector<uint8_t> Build6(const ResponderPacket& spec, const ResponderRequest& request,
                                const std::vector<uint8_t>& original, int& error) const;
};

IcmpResponder::IcmpResponder(IpAddress::Family family) : S(std::make_unique<State>()) {
    S->v6 = family == IpAddress::Family::V6;
}

// The thread must be joined here: it works on State, and destroying a joinable std::thread ends
// the program.
IcmpResponder::~IcmpResponder() {
    Stop();
}

// May be called while the worker runs. The next request gets the first new step, but answers
// already held still go out as the old script had them.
void IcmpResponder::SetScript(std::vector<ResponderStep> steps, ResponderStep then) {
    std::lock_guard<std::mutex> lock(S->mutex);
    S->steps = std::move(steps);
    S->then = std::move(then);
    S->stepIndex = 0;
}

// The worker copies an observer under the lock and calls it afterwards, so the previous one may
// still be running when this returns.
void IcmpResponder::SetObserver(
    std::function<void(const ResponderRequest&, size_t index)> onRequest,
    std::function<void(const ResponderSent&)> onSent) {
    std::lock_guard<std::mutex> lock(S->mutex);
    S->onRequest = std::move(onRequest);
    S->onSent = std::move(onSent);
}

// Does nothing when the worker is already running. After a failure, Stop closes whichever
// descriptors were opened, so a later call can try again.
bool IcmpResponder::Start(std::string& why) {
    if (S->thread.joinable())
        return true;
    const int domain = S->v6 ? AF_INET6 : AF_INET;
    S->receiver =
        socket(domain, SOCK_RAW | SOCK_CLOEXEC, S->v6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP));
    // An AF_INET6 socket of protocol IPPROTO_RAW writes its own IPv6 header.
    S->sender = socket(domain, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    S->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (S->receiver < 0 || S->sender < 0 || S->wake < 0) {
        // The text is put together before Stop, whose close calls may change errno.
        why = std::string("the responder cannot open its raw sockets (needs CAP_NET_RAW): ") +
              std::strerror(errno);
        Stop();
        return false;
    }
    const int on = 1;
    // Makes the kernel attach its receive time to each datagram, from which Receive counts the
    // holds.
    bool ok = setsockopt(S->receiver, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
    if (S->v6) {
        // Lets only echo requests through, which keeps out other ICMPv6 traffic such as neighbour
        // discovery. The two options set with it supply the destination address and hop limit that
        // Parse6 reads from control messages.
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(Icmp6EchoRequest, &filter);
        ok = ok &&
             setsockopt(S->receiver, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) == 0 &&
             setsockopt(S->receiver, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0 &&
             setsockopt(S->receiver, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on) == 0;
    } else {
        // A set bit blocks its type. Echo request is type 8, so the mask is 0xFFFFFEFF, with bit 8
        // alone clear.
        icmp_filter filter{};
        filter.data = ~(1u << IcmpEchoRequest); // echo requests only
        ok = ok && setsockopt(S->receiver, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
    }
    if (!ok) {
        why = std::string("the responder cannot set up its socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    State* s = S.get();
    S->thread = std::thread([s] { s->Run(); });
    return true;
}

// Can be called repeatedly: the second time there is no thread to join and the descriptors are -1.
// Answers not yet due are not waited for. An observer must not call it, as observers run on the
// very thread that is joined here.
void IcmpResponder::Stop() {
    if (S->thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(S->wake, &one, sizeof one);
        S->thread.join();
    }
    // Closing comes after the join, so the worker cannot poll a descriptor that is closed or
    // already reused.
    for (int* fd : {&S->receiver, &S->sender, &S->wake}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::vector<ResponderRequest> IcmpResponder::Requests() const {
    std::lock_guard<std::mutex> lock(S->mutex);
    return S->requests;
}

std::vector<ResponderSent> IcmpResponder::Sent() const {
    std::lock_guard<std::mutex> lock(S->mutex);
    return S->sent;
}

// Counts every answer recorded so far, including those whose sending failed, and not just those
// since the call. It returns true at once if there are enough already, and false when the time
// runs out. Receive signals the same condition, so the predicate has to be checked on every
// wake-up.
bool IcmpResponder::WaitForSent(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(S->mutex);
    return S->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return S->sent.size() >= count; });
}

void IcmpResponder::State::Run() {
    for (;;) {
        // Sleep to the next held packet with nanosecond resolution, so that
        // short holds are kept closely.
        timespec wait{};
        bool bounded = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!held.empty()) {
                const int64_t next =
                    std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) {
                        return a.dueMono < b.dueMono;
                    })->dueMono;
                // An overdue packet gives 0, since ppoll rejects a negative time. Otherwise the
                // rest is split into seconds and nanoseconds: 1,500,000,000 ns becomes 1 s and
                // 500,000,000 ns.
                const int64_t left = std::max<int64_t>(0, next - Now(CLOCK_MONOTONIC));
                wait.tv_sec = static_cast<time_t>(left / 1000000000);
                wait.tv_nsec = static_cast<long>(left % 1000000000);
                bounded = true;
            }
        }
        pollfd fds[2] = {{receiver, POLLIN, 0}, {wake, POLLIN, 0}};
        // With nothing held there is no time limit, and only a request, a stop or a signal ends
        // the wait.
        const int ready = ppoll(fds, 2, bounded ? &wait : nullptr, nullptr);
        // After an interrupting signal the loop goes on: the events are still zero from the fresh
        // array, so nothing is read, and the next pass works out the wait anew.
        if (ready < 0 && errno != EINTR)
            return;
        // Checked before the receiver, so a stop takes effect even when requests keep coming.
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0)
            Receive();
        // Runs on every pass, also right after Receive, so an answer with no hold leaves without
        // another wait.
        SendDue();
    }
}

void IcmpResponder::State::Receive() {
    sockaddr_in6 from{}; // room for either family
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    // Readiness does not guarantee a datagram, and a blocking read here would keep the thread from
    // seeing the stop event.
    const ssize_t n = recvmsg(receiver, &msg, MSG_DONTWAIT);
    // Both clocks read at one point, so that the time since the kernel's
    // stamp and the monotonic due time agree with each other.
    const int64_t arrivedMono = Now(CLOCK_MONOTONIC);
    const int64_t arrivedReal = Now(CLOCK_REALTIME);
    if (n <= 0)
        return;
    ResponderRequest r;
    std::vector<uint8_t> raw;
    if (!(v6 ? Parse6(size_t(n), from, msg, r, raw) : Parse4(size_t(n), r, raw)))
        return;
    // Zero seconds marks a missing kernel stamp; the loop below replaces it when there is one.
    r.received.tv_sec = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            std::memcpy(&r.received, CMSG_DATA(c), sizeof r.received);
    }
    // The hold counts from the kernel's receive time; the monotonic due time
    // is set back by what had passed since then when the clocks were read.
    const int64_t sinceArrival =
        r.received.tv_sec != 0 ? std::max<int64_t>(0, arrivedReal - Nanoseconds(r.received)) : 0;
    // Without a stamp the request counts as received now, so SendOne still has a time to measure
    // from.
    if (r.received.tv_sec == 0)
        clock_gettime(CLOCK_REALTIME, &r.received);

    std::function<void(const ResponderRequest&, size_t)> observer;
    size_t index;
    {
        // The request, its raw bytes and its script step are taken under one lock, so the index
        // fits both lists and SetScript cannot replace the step while it is being read.
        std::lock_guard<std::mutex> lock(mutex);
        index = requests.size();
        requests.push_back(r);
        rawRequests.push_back(std::move(raw));
        const ResponderStep& step = stepIndex < steps.size() ? steps[stepIndex] : then;
        ++stepIndex;
        // With arrivedMono at 5,000,000,000 ns, a stamp 300,000 ns older and a hold of 20 ms, the
        // packet is due at 5,019,700,000 ns. An empty step adds nothing, so the request is
        // recorded but not answered.
        for (size_t k = 0; k < step.size(); ++k) {
            const int64_t due =
                arrivedMono - sinceArrival + static_cast<int64_t>(step[k].holdMs) * 1000000;
            held.push_back(Held{due, index, k, step[k]});
        }
        // Copied here and called after the lock is released, so that an observer can call methods
        // such as Requests or SetScript without a deadlock.
        observer = onRequest;
    }
    changed.notify_all();
    if (observer)
        observer(r, index);
}

bool IcmpResponder::State::Parse4(size_t n, ResponderRequest& r, std::vector<uint8_t>& raw) {
    if (n < 20)
        return false;
    const uint8_t* p = buffer.data();
    // The low half of the first byte counts 32-bit words: 0x45 means 5 words, a header of 20
    // bytes.
    const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
    const size_t total = std::min<size_t>(Get16(p + 2), n);
    // Once this holds, the whole ICMP header lies within the received bytes and can be read
    // without further checks.
    if ((p[0] >> 4) != 4 || ihl < 20 || total < ihl + IcmpHeaderSize)
        return false;
    const uint8_t* icmp = p + ihl;
    if (icmp[0] != IcmpEchoRequest || icmp[1] != 0)
        return false;
    // Addresses are copied as they stand, in network order, and Build4 writes them back the same
    // way.
    std::memcpy(&r.source, p + 12, 4);
    std::memcpy(&r.destination, p + 16, 4);
    r.from = IpAddress::FromV4(r.source);
    r.to = IpAddress::FromV4(r.destination);
    r.ttl = p[8];
    r.identifier = Get16(icmp + 4);
    r.sequence = Get16(icmp + 6);
    r.data.assign(icmp + IcmpHeaderSize, p + total);
    raw.assign(p, p + total);
    return true;
}

bool IcmpResponder::State::Parse6(size_t n, const sockaddr_in6& from, msghdr& msg,
                                  ResponderRequest& r, std::vector<uint8_t>& raw) {
    // A raw ICMPv6 socket hands over the message alone: the addresses and the
    // hop limit come as control messages.
    const uint8_t* icmp = buffer.data();
    if (n < IcmpHeaderSize || icmp[0] != Icmp6EchoRequest || icmp[1] != 0)
        return false;
    bool haveDestination = false;
    r.ttl = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            std::memcpy(r.to.v6.data(), &info.ipi6_addr, 16);
            haveDestination = true;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT) {
            int hops = 0;
            std::memcpy(&hops, CMSG_DATA(c), sizeof hops);
            r.ttl = static_cast<uint8_t>(hops);
        }
    }
    // The destination becomes the source of the answer unless the script names one, so a request
    // without it cannot be used.
    if (!haveDestination)
        return false;
    r.to.family = IpAddress::Family::V6;
    r.from.family = IpAddress::Family::V6;
    std::memcpy(r.from.v6.data(), &from.sin6_addr, 16);
    r.identifier = Get16(icmp + 4);
    r.sequence = Get16(icmp + 6);
    r.data.assign(icmp + IcmpHeaderSize, icmp + n);
    // The request's IPv6 header as it was sent, for errors to quote.
    raw.assign(Ipv6HeaderSize, 0);
    raw[0] = 0x60;
    // The IPv6 length field leaves out the 40-byte header itself, so it is just the size of the
    // ICMPv6 message.
    Put16(&raw[4], static_cast<uint16_t>(n));
    raw[6] = IpProtocolIcmp6;
    raw[7] = r.ttl;
    std::memcpy(&raw[8], r.from.v6.data(), 16);
    std::memcpy(&raw[24], r.to.v6.data(), 16);
    raw.insert(raw.end(), icmp, icmp + n);
    return true;
}

// Sends everything that is due, earliest first. For equal times min_element picks the first in the
// list, which keeps the script's order. The lock is dropped around each send, so callers are not
// held up.
void IcmpResponder::State::SendDue() {
    for (;;) {
        Held next;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::min_element(held.begin(), held.end(), [](const Held& a, const Held& b) {
                return a.dueMono < b.dueMono;
            });
            if (it == held.end() || it->dueMono > Now(CLOCK_MONOTONIC))
                return;
            // Copied before the erase, which makes the iterator invalid.
            next = *it;
            held.erase(it);
        }
        SendOne(next);
    }
}

namespace {

// The echo data of a reply with the packet's faults.
std::vector<uint8_t> ReplyData(const ResponderPacket& spec, const ResponderRequest& request) {
    std::vector<uint8_t> data = request.data;
    // The cut is capped at the data's size, so the subtraction cannot wrap. From 56 bytes, a delta
    // of -8 leaves 48, -60 leaves none, and 8 gives 64 with blanks at the end.
    if (spec.lengthDelta < 0)
        data.resize(data.size() - std::min<size_t>(data.size(), -spec.lengthDelta));
    else
        data.resize(data.size() + static_cast<size_t>(spec.lengthDelta), ' ');
    // Flips one bit, so the content differs while the length stays the same.
    if (spec.changeData && !data.empty())
        data[0] ^= 0x01;
    return data;
}

// The request's IP header (`ipHeader` bytes) and the start of its ICMP
// message, with the quoted identifier and sequence changed as asked.
std::vector<uint8_t> Quote(const ResponderPacket& spec, const ResponderRequest& request,
                           const std::vector<uint8_t>& original, size_t ipHeader) {
    std::vector<uint8_t> quote(
        original.begin(), original.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                 original.size(), ipHeader + spec.quoteBytes)));
    // The identifier and sequence are changed only when the whole 8-byte ICMP header is quoted.
    // With a 20-byte IP header and quoteBytes 6 the quote is 26 bytes, short of 28, and stays as
    // cut.
    if (quote.size() >= ipHeader + IcmpHeaderSize) {
        // The cast wraps around at 16 bits: identifier 65535 with a delta of 1 becomes 0.
        Put16(&quote[ipHeader + 4], static_cast<uint16_t>(request.identifier + spec.idDelta));
        Put16(&quote[ipHeader + 6], static_cast<uint16_t>(request.sequence + spec.seqDelta));
    }
    return quote;
}

} // namespace

// Builds either a reply that echoes the request's data or an error that quotes the request. An
// IPv6 source has no place in an IPv4 header, so it is reported through error and SendOne sends
// nothing.
std::vector<uint8_t> IcmpResponder::State::Build4(const ResponderPacket& spec,
                                                  const ResponderRequest& request,
                                                  const std::vector<uint8_t>& original,
                                                  int& error) const {
    if (spec.source.family == IpAddress::Family::V6) {
        error = EAFNOSUPPORT;
        return {};
    }
    const size_t ihl = static_cast<size_t>(original[0] & 0x0F) * 4;

    // The ICMP message.
    std::vector<uint8_t> icmp(IcmpHeaderSize, 0);
    if (spec.kind == ResponderPacket::Kind::Reply) {
        icmp[0] = IcmpEchoReply;
        Put16(&icmp[4], static_cast<uint16_t>(request.identifier + spec.idDelta));
        Put16(&icmp[6], static_cast<uint16_t>(request.sequence + spec.seqDelta));
        const std::vector<uint8_t> data = ReplyData(spec, request);
        icmp.insert(icmp.end(), data.begin(), data.end());
    } else {
        // Set before the switch, because a too-big packet has to replace it with its own code.
        icmp[1] = spec.code;
        switch (spec.kind) {
        case ResponderPacket::Kind::Unreachable:
            icmp[0] = IcmpDestUnreachable;
            break;
        case ResponderPacket::Kind::PacketTooBig:
            icmp[0] = IcmpDestUnreachable;
            icmp[1] = 4; // fragmentation needed
            break;
        case ResponderPacket::Kind::TimeExceeded:
            icmp[0] = IcmpTimeExceeded;
            break;
        case ResponderPacket::Kind::SourceQuench:
            icmp[0] = IcmpSourceQuench;
            break;
        default:
            icmp[0] = IcmpParameterProblem;
            break;
        }
        const std::vector<uint8_t> quote = Quote(spec, request, original, ihl);
        icmp.insert(icmp.end(), quote.begin(), quote.end());
    }
    // Computed while the checksum field is still zero, as the algorithm requires, and after the
    // data is complete. XOR with a nonzero constant is sure to give a different value for
    // badChecksum.
    uint16_t sum = InternetChecksum(icmp.data(), icmp.size());
    if (spec.badChecksum)
        sum = static_cast<uint16_t>(sum ^ 0x5A5A);
    Put16(&icmp[2], sum);

    // The IP header; the kernel fills in the total length, the identification
    // and the header checksum.
    const uint32_t source =
        spec.source.family == IpAddress::Family::V4 ? spec.source.v4 : request.destination;
    std::vector<uint8_t> packet(20, 0);
    packet[0] = 0x45;
    Put16(&packet[2], static_cast<uint16_t>(20 + icmp.size()));
    packet[8] = spec.ttl;
    packet[9] = IpProtocolIcmp;
    std::memcpy(&packet[12], &source, 4);
    std::memcpy(&packet[16], &request.source, 4);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

std::vector<uint8_t> IcmpResponder::State::Build6(const ResponderPacket& spec,
                                                  const ResponderRequest& request,
                                                  const std::vector<uint8_t>& original,
                                                  int& error) const {
    // ICMPv6 has no source quench message, so that kind is refused along with an IPv4 source.
    if (spec.source.family == IpAddress::Family::V4 ||
        spec.kind == ResponderPacket::Kind::SourceQuench) {
        error = EAFNOSUPPORT;
        return {};
    }
    // The ICMPv6 message.
    std::vector<uint8_t> icmp(IcmpHeaderSize, 0);
    if (spec.kind == ResponderPacket::Kind::Reply) {
        icmp[0] = Icmp6EchoReply;
        Put16(&icmp[4], static_cast<uint16_t>(request.identifier + spec.idDelta));
        Put16(&icmp[6], static_cast<uint16_t>(request.sequence + spec.seqDelta));
        const std::vector<uint8_t> data = ReplyData(spec, request);
        icmp.insert(icmp.end(), data.begin(), data.end());
    } else {
        icmp[1] = spec.code;
        switch (spec.kind) {
        case ResponderPacket::Kind::Unreachable:
            icmp[0] = Icmp6DestUnreachable;
            break;
        case ResponderPacket::Kind::PacketTooBig:
            icmp[0] = Icmp6PacketTooBig;
            Put16(&icmp[6], 1280); // the MTU, in the low half of the 32-bit field
            break;
        case ResponderPacket::Kind::TimeExceeded:
            icmp[0] = Icmp6TimeExceeded;
            break;
        default:
            icmp[0] = Icmp6ParameterProblem;
            break;
        }
        const std::vector<uint8_t> quote = Quote(spec, request, original, Ipv6HeaderSize);
        icmp.insert(icmp.end(), quote.begin(), quote.end());
    }

    const std::array<uint8_t, 16>& source =
        spec.source.family == IpAddress::Family::V6 ? spec.source.v6 : request.to.v6;
    // The checksum covers a pseudo-header: both addresses, the length and the
    // next header (RFC 8200, 8.1).
    std::vector<uint8_t> summed(40, 0);
    std::memcpy(&summed[0], source.data(), 16);
    std::memcpy(&summed[16], request.from.v6.data(), 16);
    Put16(&summed[34], static_cast<uint16_t>(icmp.size()));
    summed[39] = IpProtocolIcmp6;
    summed.insert(summed.end(), icmp.begin(), icmp.end());
    uint16_t sum = InternetChecksum(summed.data(), summed.size());
    if (spec.badChecksum)
        sum = static_cast<uint16_t>(sum ^ 0x5A5A);
    Put16(&icmp[2], sum);

    std::vector<uint8_t> packet(Ipv6HeaderSize, 0);
    packet[0] = 0x60;
    Put16(&packet[4], static_cast<uint16_t>(icmp.size()));
    packet[6] = IpProtocolIcmp6;
    packet[7] = spec.ttl;
    std::memcpy(&packet[8], source.data(), 16);
    std::memcpy(&packet[24], request.from.v6.data(), 16);
    packet.insert(packet.end(), icmp.begin(), icmp.end());
    return packet;
}

// Builds and sends one answer on the worker thread. The request is copied under the lock so that
// neither building nor sending keeps callers waiting.
void IcmpResponder::State::SendOne(const Held& h) {
    std::vector<uint8_t> original;
    ResponderRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex);
        original = rawRequests[h.request];
        request = requests[h.request];
    }
    ResponderSent record;
    record.request = h.request;
    record.packet = h.packet;
    const std::vector<uint8_t> packet = v6 ? Build6(h.spec, request, original, record.error)
                                           : Build4(h.spec, request, original, record.error);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = request.source;
    sockaddr_in6 to6{};
    to6.sin6_family = AF_INET6;
    std::memcpy(&to6.sin6_addr, request.from.v6.data(), 16);
    const sockaddr* address =
        v6 ? reinterpret_cast<const sockaddr*>(&to6) : reinterpret_cast<const sockaddr*>(&to);
    const socklen_t addressSize = v6 ? sizeof to6 : sizeof to;

    // The two times, taken just before and just after sendto, bracket the moment of sending. They
    // use the real-time clock because the kernel's receive stamp does.
    record.holdNs = Now(CLOCK_REALTIME) - Nanoseconds(request.received);
    // A packet that could not be built is not sent, and its error is kept.
    if (record.error == 0 &&
        sendto(sender, packet.data(), packet.size(), 0, address, addressSize) < 0)
        record.error = errno;
    record.doneNs = Now(CLOCK_REALTIME) - Nanoseconds(request.received);

    std::function<void(const ResponderSent&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Failed answers are recorded too, with their error, so WaitForSent does not wait in vain
        // for them. The record is in the list before the observer hears of it.
        sent.push_back(record);
        observer = onSent;
    }
    changed.notify_all();
    if (observer)
        observer(record);
}

} // namespace tarvelo::test
