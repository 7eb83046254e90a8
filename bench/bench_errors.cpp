// Error latency: the scripted responder answers every echo request with an
// ICMP error (host unreachable, TTL exceeded) sent from another address; the
// time from the error leaving the responder (just before its send) to Ping
// returning. iputils ping (-D, the time it prints the error line) pings the
// same responder beside the engine.
//
//     bench_errors --out FILE [--samples FILE] [--work DIR] [--count N] [--family 4|6]
//
// Samples: errors,<kind>,<tool>,<sequence>,<latency ms>. With --family 6 the
// ICMPv6 errors (address unreachable, hop limit exceeded) about requests to
// ::1 beside `ping -6`, in rows "errors6".

#include "bench_util.h"

#include "icmp_responder.h"
#include "namespaces.h"
#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/icmp_status.h"

#include <cstring>
#include <map>

using namespace tarvelo;
using namespace tarvelo::bench;
using tarvelo::test::IcmpResponder;
using tarvelo::test::ResponderStep;

namespace {

// Equal to the 3 seconds ping gets as -W, so that both tools wait equally long; change the two
// together.
constexpr int TimeoutMs = 3000;

// Both tools ping the same responder, so the payload's first 45 bytes tell the engine's requests
// from ping's. A shorter payload counts as ping's.
bool IsTarvelo(const std::vector<uint8_t>& data) {
    return data.size() >= 45 && std::memcmp(data.data(), EchoPayloadText, 45) == 0;
}

// "[1797191842.383408] From 127.0.0.9 icmp_seq=3 Destination Host Unreachable"
std::map<int, int64_t> ParseErrorLines(const std::string& output) {
    std::map<int, int64_t> printed;
    for (const std::string& line : Lines(output)) {
        // "From " with a capital F marks an error line, as ordinary replies say "bytes from".
        // Lines without a leading time stamp or a sequence number are skipped.
        const size_t seq = line.find("icmp_seq=");
        if (line.empty() || line[0] != '[' || seq == std::string::npos ||
            line.find("From ") == std::string::npos)
            continue;
        const double seconds = std::atof(line.c_str() + 1);
        // "icmp_seq=" is nine characters long, so parsing at seq + 9 turns "icmp_seq=3" into key
        // 3. A second line for the same sequence replaces the first.
        printed[std::atoi(line.c_str() + seq + 9)] = static_cast<int64_t>(seconds * 1e9);
    }
    return printed;
}

void Report(Figures& figures, const std::string& row, const std::string& kase,
            const std::string& tool, const std::vector<double>& latencies, int sent,
            int wholeTimeout) {
    figures.Put(row, kase, tool, "probes", sent, "");
    figures.Put(row, kase, tool, "answered", static_cast<double>(latencies.size()), "");
    figures.Put(row, kase, tool, "latency_median_ms", Median(latencies), "ms");
    figures.Put(row, kase, tool, "latency_p99_ms", Quantile(latencies, 0.99), "ms");
    figures.Put(row, kase, tool, "latency_max_ms", Max(latencies), "ms");
    // A negative count means the tool was not timed ping by ping, and the row is left out.
    if (wholeTimeout >= 0)
        figures.Put(row, kase, tool, "whole_timeout", wholeTimeout, "pings");
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-errors"));
    const int count = static_cast<int>(args.GetInt("count", 300));

    const BenchFamily family(args);
    const std::string row = family.Row("errors");
    std::string why;
    // A socket belongs to the network namespace it is created in, so this comes before the
    // responder, ping and the engine open theirs.
    if (!family.EnterSilentNamespace(why)) {
        figures.Note(row, "all", "not measured: " + why);
        return 2;
    }
    IcmpResponder responder(family.v6 ? IpAddress::Family::V6 : IpAddress::Family::V4);
    if (!responder.Start(why)) {
        figures.Note(row, "all", "not measured: " + why);
        return 2;
    }

    // Host unreachable is code 1 of ICMP's, address unreachable code 3 of
    // ICMPv6's destination unreachable.
    const std::pair<std::string, std::string> kinds[] = {
        {"unreachable",
         std::string(family.v6 ? "unreach=3" : "unreach=1") + "/from=" + family.Other()},
        {"ttl-exceeded", std::string("timex=0/from=") + family.Other()},
    };
    for (const auto& [kase, script] : kinds) {
        ResponderStep step;
        test::ParseResponderStep(script, step, why);
        responder.SetScript({}, step);
        // The responder's request list goes on growing from one kind to the next. With the default
        // count and every request received, the first kind leaves 600 entries (300 per tool), so
        // the second starts at index 600.
        const size_t first = responder.Requests().size();

        std::vector<std::string> command = family.Ping();
        command.insert(command.end(), {"-n", "-D", "-c", std::to_string(count), "-i", "0.01", "-W",
                                       "3", family.Destination()});
        // Started before the engine's loop and waited for after it, so that both tools load the
        // responder together. The C locale keeps the wording and the decimal point that
        // ParseErrorLines expects.
        const Child ping =
            Spawn(command, {"LC_ALL=C"}, work + "/ping-" + row + "-" + kase + ".txt");

        auto service = std::make_unique<PosixEchoService>();
        // Ownership moves into the engine on the next line; this pointer is kept to read sequence
        // numbers and the identifier, and must not be used after the engine is gone.
        PosixEchoService* socket = service.get();
        TICMP engine(std::move(service));
        engine.SetAddress(family.Destination());
        engine.SetTimeout(TimeoutMs);
        std::map<int, int64_t> returned; // sequence -> wall clock at return
        int wholeTimeout = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t start = MonoNs();
            const int32_t replies = engine.Ping();
            // Wall clock, because it is compared with the responder's receive times; the ping's
            // duration is taken from the monotonic clock, which clock adjustments cannot make
            // jump.
            const int64_t end = RealNs();
            // Counts pings that lasted the full 3000 ms, which means that no error ended the wait
            // early.
            if (MonoNs() - start >= int64_t{TimeoutMs} * 1000000)
                ++wholeTimeout;
            // Only a reply with a non-zero status is an error report. Other pings get no entry,
            // which lowers "answered" but not "probes".
            if (replies != 0 && engine.GetLastReply().Status != 0)
                returned[socket->last_sequence()] = end;
        }
        const uint16_t ourIdentifier = family.v6 ? socket->identifier6() : socket->identifier();
        // Ping must have exited before its output file and the responder's lists are read, or its
        // last errors could be absent.
        Wait(ping);

        const auto requests = responder.Requests();
        std::map<size_t, int64_t> left; // request -> wall clock just before the error's send
        for (const auto& s : responder.Sent()) {
            // Drops requests of the earlier kind and errors whose send failed.
            if (s.request >= first && s.error == 0) {
                const auto& r = requests[s.request];
                // Receive time plus the responder's hold, in nanoseconds: 2 s and 500 ns with a
                // hold of 1000 ns gives 2000001500.
                left[s.request] = static_cast<int64_t>(r.received.tv_sec) * 1000000000 +
                                  r.received.tv_nsec + s.holdNs;
            }
        }
        // Each tool numbers its own requests, so the same sequence can occur in both; one shared
        // map would mix them up. A request with the engine's payload but another identifier goes
        // into neither.
        std::map<int, int64_t> oursLeft, theirsLeft;
        for (const auto& [index, when] : left) {
            const auto& r = requests[index];
            if (IsTarvelo(r.data) && r.identifier == ourIdentifier)
                oursLeft[r.sequence] = when;
            else if (!IsTarvelo(r.data))
                theirsLeft[r.sequence] = when;
        }

        std::vector<double> ours, theirs;
        for (const auto& [seq, end] : returned) {
            const auto l = oursLeft.find(seq);
            // Without a recorded departure there is nothing to measure from, so the ping gives no
            // sample.
            if (l == oursLeft.end())
                continue;
            // Nanoseconds to milliseconds: a difference of 250000 becomes 0.25.
            ours.push_back(static_cast<double>(end - l->second) / 1e6);
            figures.Sample(row, kase, "tarvelo", {double(seq), ours.back()});
        }
        // For ping the end point is the time stamp it printed, not the return of a call, matched
        // by sequence in the same way.
        for (const auto& [seq, printed] : ParseErrorLines(ReadFile(ping.output))) {
            const auto l = theirsLeft.find(seq);
            if (l == theirsLeft.end())
                continue;
            theirs.push_back(static_cast<double>(printed - l->second) / 1e6);
            figures.Sample(row, kase, "iputils", {double(seq), theirs.back()});
        }
        Report(figures, row, kase, "tarvelo", ours, count, wholeTimeout);
        Report(figures, row, kase, "iputils", theirs, count, -1);
    }
    // Stopped only here, since one responder serves both kinds.
    responder.Stop();
    return 0;
}
