// tarvelo_icmp_responder: the scripted ICMP echo responder as a program, for
// benchmarks and manual runs inside a private network namespace, e.g.
//
//     unshare -rn sh -c 'ip link set lo up &&
//         tarvelo_icmp_responder --ignore-kernel-echo --then reply/hold=5 silent reply'
//
// or, for ICMPv6 (::1 answers on lo), with -6 in front.
//
// Options and step syntax: see icmp_responder.h.

#include "icmp_responder.h"
#include "namespaces.h"

#include "ping/echo_service.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// Set by the signal handler and polled by main's loop. A volatile sig_atomic_t is what a handler
// may portably write, so the handler does nothing more and the shutdown itself happens in main.
volatile std::sig_atomic_t Stopping = 0;

void OnSignal(int) {
    Stopping = 1;
}

std::string Text(const IpAddress& address) {
    return address.IsV6() ? FormatIpAddress(address) : FormatDottedAddress(address.v4);
}

int Usage() {
    std::fprintf(stderr, "usage: tarvelo_icmp_responder [-6] [--ignore-kernel-echo] [--count N] "
                         "[--then STEP] [STEP...]\n(step syntax: see icmp_responder.h)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool ignoreKernelEcho = false;
    bool v6 = false;
    // Negative means no limit, so that only a signal ends the loop. With 0 the loop ends on its
    // first pass, because zero requests have zero packets due.
    long count = -1;
    std::vector<ResponderStep> steps;
    // Holds one default packet until --then replaces it. The count of due packets below charges
    // this step to each request past the end of `steps`.
    ResponderStep then{ResponderPacket{}};
    std::string why;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-6" || arg == "--ipv6") {
            v6 = true;
        } else if (arg == "--ignore-kernel-echo") {
            ignoreKernelEcho = true;
        } else if (arg == "--count" && i + 1 < argc) {
            // Takes the next argument as the value and skips it. An option left without its value
            // as the last argument fails the i + 1 < argc test and ends in Usage().
            count = std::strtol(argv[++i], nullptr, 10);
        } else if (arg == "--then" && i + 1 < argc) {
            if (!ParseResponderStep(argv[++i], then, why)) {
                std::fprintf(stderr, "tarvelo_icmp_responder: %s\n", why.c_str());
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            ResponderStep step;
            if (!ParseResponderStep(arg, step, why)) {
                std::fprintf(stderr, "tarvelo_icmp_responder: %s\n", why.c_str());
                return 2;
            }
            steps.push_back(step);
        }
    }

    // Done after the whole command line is read, so -6 may come before or after the option, and
    // before "ready" is printed, so that the kernel's own replies do not mix with the scripted
    // ones. Failures from here on exit with 1, bad arguments with 2.
    if (ignoreKernelEcho && !(v6 ? WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why)
                                 : WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why))) {
        std::fprintf(stderr, "tarvelo_icmp_responder: %s\n", why.c_str());
        return 1;
    }

    // Installed before the responder starts, so that a signal during its run ends the loop and
    // still reaches Stop().
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    IcmpResponder responder(v6 ? IpAddress::Family::V6 : IpAddress::Family::V4);
    responder.SetScript(steps, then);
    responder.SetObserver(
        [](const ResponderRequest& r, size_t n) {
            std::printf("request %zu src %s dst %s id %u seq %u ttl %u size %zu\n", n,
                        Text(r.from).c_str(), Text(r.to).c_str(), r.identifier, r.sequence, r.ttl,
                        r.data.size());
            std::fflush(stdout);
        },
        [](const ResponderSent& s) {
            std::printf("sent %zu %zu hold_us %lld%s%s\n", s.request, s.packet,
                        static_cast<long long>(s.holdNs / 1000), s.error != 0 ? " error " : "",
                        s.error != 0 ? std::strerror(s.error) : "");
            std::fflush(stdout);
        });
    if (!responder.Start(why)) {
        std::fprintf(stderr, "tarvelo_icmp_responder: %s\n", why.c_str());
        return 1;
    }
    // Printed only once Start() has succeeded, so a script can wait for this line before it sends.
    // The flush matters because stdout is fully buffered when it is a pipe.
    std::printf("ready\n");
    std::fflush(stdout);

    while (Stopping == 0) {
        if (count >= 0) {
            // Done once N requests came and every packet due for them is out.
            const auto requests = responder.Requests();
            if (requests.size() >= static_cast<size_t>(count)) {
                // Adds up the packets of the first `count` requests. With --count 3, one step of
                // two packets and a one-packet `then`, 2 + 1 + 1 = 4 packets must be out, so a
                // held reply is not cut off by Stop().
                size_t due = 0;
                for (size_t i = 0; i < static_cast<size_t>(count); ++i)
                    due += i < steps.size() ? steps[i].size() : then.size();
                if (responder.Sent().size() >= due)
                    break;
            }
        }
        usleep(10000);
    }
    responder.Stop();
    return 0;
}
