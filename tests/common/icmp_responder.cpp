#include "icmp_responder.h"

#include "ping/icmp_packet.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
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

int64_t Nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

int64_t Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return Nanoseconds(t);
}

void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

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

bool ParsePacket(const std::string& text, ResponderPacket& p, std::string& why) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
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
            else {
                why = "unknown packet \"" + part + "\"";
                return false;
            }
            p.code = static_cast<uint8_t>(number ? n : 0);
            continue;
        }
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
        else if (key == "from" && inet_pton(AF_INET, value.c_str(), &p.source) == 1)
            continue;
        else {
            why = "unknown option \"" + part + "\"";
            return false;
        }
    }
    return true;
}

} // namespace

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
    struct Held {
        int64_t dueMono;
        size_t request;
        size_t packet;
        ResponderPacket spec;
    };

    int receiver = -1; // raw ICMP socket: the echo requests
    int sender = -1;   // raw IP socket (IP_HDRINCL): the answers
    int wake = -1;     // eventfd: stop
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ResponderStep> steps;
    ResponderStep then{ResponderPacket{}};
    size_t stepIndex = 0;
    std::vector<ResponderRequest> requests;
    std::vector<std::vector<uint8_t>> rawRequests; // IP header + ICMP message
    std::vector<ResponderSent> sent;
    std::vector<Held> held;
    std::function<void(const ResponderRequest&, size_t)> onRequest;
    std::function<void(const ResponderSent&)> onSent;

    std::vector<uint8_t> buffer = std::vector<uint8_t>(64 * 1024);
    std::vector<uint8_t> control = std::vector<uint8_t>(512);

    void Run();
    void Receive();
    void SendDue();
    void SendOne(const Held& h);
};

IcmpResponder::IcmpResponder() : S(std::make_unique<State>()) {}

IcmpResponder::~IcmpResponder() {
    Stop();
}

void IcmpResponder::SetScript(std::vector<ResponderStep> steps, ResponderStep then) {
    std::lock_guard<std::mutex> lock(S->mutex);
    S->steps = std::move(steps);
    S->then = std::move(then);
    S->stepIndex = 0;
}

void IcmpResponder::SetObserver(
    std::function<void(const ResponderRequest&, size_t index)> onRequest,
    std::function<void(const ResponderSent&)> onSent) {
    std::lock_guard<std::mutex> lock(S->mutex);
    S->onRequest = std::move(onRequest);
    S->onSent = std::move(onSent);
}

bool IcmpResponder::Start(std::string& why) {
    if (S->thread.joinable())
        return true;
    S->receiver = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    S->sender = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    S->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (S->receiver < 0 || S->sender < 0 || S->wake < 0) {
        why = std::string("the responder cannot open its raw sockets (needs CAP_NET_RAW): ") +
              std::strerror(errno);
        Stop();
        return false;
    }
    icmp_filter filter{};
    filter.data = ~(1u << IcmpEchoRequest); // echo requests only
    const int on = 1;
    if (setsockopt(S->receiver, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0 ||
        setsockopt(S->receiver, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        why = std::string("the responder cannot set up its socket: ") + std::strerror(errno);
        Stop();
        return false;
    }
    State* s = S.get();
    S->thread = std::thread([s] { s->Run(); });
    return true;
}

void IcmpResponder::Stop() {
    if (S->thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(S->wake, &one, sizeof one);
        S->thread.join();
    }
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
                const int64_t left = std::max<int64_t>(0, next - Now(CLOCK_MONOTONIC));
                wait.tv_sec = static_cast<time_t>(left / 1000000000);
                wait.tv_nsec = static_cast<long>(left % 1000000000);
                bounded = true;
            }
        }
        pollfd fds[2] = {{receiver, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ppoll(fds, 2, bounded ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR)
            return;
        if ((fds[1].revents & POLLIN) != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0)
            Receive();
        SendDue();
    }
}

void IcmpResponder::State::Receive() {
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    const ssize_t n = recvmsg(receiver, &msg, MSG_DONTWAIT);
    // Both clocks read at one point, so that the time since the kernel's
    // stamp and the monotonic due time agree with each other.
    const int64_t arrivedMono = Now(CLOCK_MONOTONIC);
    const int64_t arrivedReal = Now(CLOCK_REALTIME);
    if (n < 20)
        return;
    const uint8_t* p = buffer.data();
    const size_t ihl = static_cast<size_t>(p[0] & 0x0F) * 4;
    const size_t total = std::min<size_t>(Get16(p + 2), static_cast<size_t>(n));
    if ((p[0] >> 4) != 4 || ihl < 20 || total < ihl + IcmpHeaderSize)
        return;
    const uint8_t* icmp = p + ihl;
    if (icmp[0] != IcmpEchoRequest || icmp[1] != 0)
        return;

    ResponderRequest r;
    std::memcpy(&r.source, p + 12, 4);
    std::memcpy(&r.destination, p + 16, 4);
    r.ttl = p[8];
    r.identifier = Get16(icmp + 4);
    r.sequence = Get16(icmp + 6);
    r.data.assign(icmp + IcmpHeaderSize, p + total);
    r.received.tv_sec = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
            std::memcpy(&r.received, CMSG_DATA(c), sizeof r.received);
    }
    // The hold counts from the kernel's receive time; the monotonic due time
    // is set back by what had passed since then when the clocks were read.
    const int64_t sinceArrival =
        r.received.tv_sec != 0 ? std::max<int64_t>(0, arrivedReal - Nanoseconds(r.received)) : 0;
    if (r.received.tv_sec == 0)
        clock_gettime(CLOCK_REALTIME, &r.received);

    std::function<void(const ResponderRequest&, size_t)> observer;
    size_t index;
    {
        std::lock_guard<std::mutex> lock(mutex);
        index = requests.size();
        requests.push_back(r);
        rawRequests.emplace_back(p, p + total);
        const ResponderStep& step = stepIndex < steps.size() ? steps[stepIndex] : then;
        ++stepIndex;
        for (size_t k = 0; k < step.size(); ++k) {
            const int64_t due =
                arrivedMono - sinceArrival + static_cast<int64_t>(step[k].holdMs) * 1000000;
            held.push_back(Held{due, index, k, step[k]});
        }
        observer = onRequest;
    }
    changed.notify_all();
    if (observer)
        observer(r, index);
}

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
            next = *it;
            held.erase(it);
        }
        SendOne(next);
    }
}

void IcmpResponder::State::SendOne(const Held& h) {
    std::vector<uint8_t> original;
    ResponderRequest request;
    {
        std::lock_guard<std::mutex> lock(mutex);
        original = rawRequests[h.request];
        request = requests[h.request];
    }
    const ResponderPacket& spec = h.spec;
    const size_t ihl = static_cast<size_t>(original[0] & 0x0F) * 4;

    // The ICMP message.
    std::vector<uint8_t> icmp(IcmpHeaderSize, 0);
    if (spec.kind == ResponderPacket::Kind::Reply) {
        icmp[0] = IcmpEchoReply;
        Put16(&icmp[4], static_cast<uint16_t>(request.identifier + spec.idDelta));
        Put16(&icmp[6], static_cast<uint16_t>(request.sequence + spec.seqDelta));
        std::vector<uint8_t> data = request.data;
        if (spec.lengthDelta < 0)
            data.resize(data.size() - std::min<size_t>(data.size(), -spec.lengthDelta));
        else
            data.resize(data.size() + static_cast<size_t>(spec.lengthDelta), ' ');
        if (spec.changeData && !data.empty())
            data[0] ^= 0x01;
        icmp.insert(icmp.end(), data.begin(), data.end());
    } else {
        switch (spec.kind) {
        case ResponderPacket::Kind::Unreachable:
            icmp[0] = IcmpDestUnreachable;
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
        icmp[1] = spec.code;
        // The request's IP header and the start of its ICMP message, with the
        // quoted identifier and sequence changed as asked.
        std::vector<uint8_t> quote(original.begin(),
                                   original.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                          original.size(), ihl + spec.quoteBytes)));
        if (quote.size() >= ihl + IcmpHeaderSize) {
            Put16(&quote[ihl + 4], static_cast<uint16_t>(request.identifier + spec.idDelta));
            Put16(&quote[ihl + 6], static_cast<uint16_t>(request.sequence + spec.seqDelta));
        }
        icmp.insert(icmp.end(), quote.begin(), quote.end());
    }
    uint16_t sum = InternetChecksum(icmp.data(), icmp.size());
    if (spec.badChecksum)
        sum = static_cast<uint16_t>(sum ^ 0x5A5A);
    Put16(&icmp[2], sum);

    // The IP header; the kernel fills in the total length, the identification
    // and the header checksum.
    const uint32_t source = spec.source != 0 ? spec.source : request.destination;
    std::vector<uint8_t> packet(20, 0);
    packet[0] = 0x45;
    Put16(&packet[2], static_cast<uint16_t>(20 + icmp.size()));
    packet[8] = spec.ttl;
    packet[9] = IpProtocolIcmp;
    std::memcpy(&packet[12], &source, 4);
    std::memcpy(&packet[16], &request.source, 4);
    packet.insert(packet.end(), icmp.begin(), icmp.end());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = request.source;

    ResponderSent record;
    record.request = h.request;
    record.packet = h.packet;
    record.holdNs = Now(CLOCK_REALTIME) - Nanoseconds(request.received);
    if (sendto(sender, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to) < 0)
        record.error = errno;
    record.doneNs = Now(CLOCK_REALTIME) - Nanoseconds(request.received);

    std::function<void(const ResponderSent&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(record);
        observer = onSent;
    }
    changed.notify_all();
    if (observer)
        observer(record);
}

} // namespace tarvelo::test
