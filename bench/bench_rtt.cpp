// Round-trip time accuracy: the scripted responder holds every echo request
// for D ms and records the hold it really applied (from the kernel's receive
// time of the request to just before the answer is sent). Tarvelo's engine
// and iputils ping ping it side by side, one request outstanding each; every
// reported time is compared with the whole milliseconds of the applied hold.
//
//     bench_rtt --out FILE [--samples FILE] [--work DIR] [--holds D:N,D:N,...]
//               [--family 4|6]
//
// Samples: rtt,<D>,<tool>,<sequence>,<reported ms>,<applied hold ms>. With
// --family 6 the same over ICMPv6 to ::1 beside `ping -6`, in rows "rtt6".

#include "bench_util.h"

#include "icmp_responder.h"
#include "namespaces.h"
#include "ping/echo_service_posix.h"
#include "ping/icmp.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

using namespace tarvelo;
using namespace tarvelo::bench;
using tarvelo::test::IcmpResponder;
using tarvelo::test::ResponderPacket;

namespace {

// One answered request: what the tool printed and how long the responder really held that request,
// paired by sequence number in main.
struct Probe {
    double reportedMs = 0;
    double holdMs = 0;
};

bool IsTarvelo(const std::vector<uint8_t>& data) {
    // The length test comes first, so memcmp never reads past a shorter payload. Both tools send
    // to the same responder, and this payload text is what tells their requests apart.
    return data.size() >= 45 && std::memcmp(data.data(), EchoPayloadText, 45) == 0;
}

// "0:2000,5:2000" gives {0,2000} and {5,2000}, as hold in ms and number of probes. An item without
// a colon is skipped, while one without a number on either side makes std::stoi throw, which
// nothing here catches.
std::vector<std::pair<int, int>> ParseHolds(const std::string& text) {
    std::vector<std::pair<int, int>> holds;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            continue;
        holds.emplace_back(std::stoi(item.substr(0, colon)), std::stoi(item.substr(colon + 1)));
    }
    return holds;
}

// "64 bytes from 127.0.0.1: icmp_seq=12 ttl=64 time=5.06 ms" -> 12, 5.06
std::map<int, double> ParsePingTimes(const std::string& output) {
    std::map<int, double> times;
    for (const std::string& line : Lines(output)) {
        const size_t seq = line.find("icmp_seq=");
        const size_t time = line.find("time=");
        // Reply lines carry all three marks; the header and the closing statistics do not, so they
        // drop out here.
        if (seq == std::string::npos || time == std::string::npos ||
            line.find("bytes from") == std::string::npos)
            continue;
        // 9 and 5 are the lengths of "icmp_seq=" and "time=". atoi and atof stop at the first
        // character that is not part of the number, so " ms" does no harm. A second reply with the
        // same sequence replaces the first.
        times[std::atoi(line.c_str() + seq + 9)] = std::atof(line.c_str() + time + 5);
    }
    return times;
}

// `sent` is the number of probes asked for, while `probes` has just the answered and matched ones,
// so the two may differ.
void Report(Figures& figures, const std::string& row, const std::string& kase,
            const std::string& tool, const std::vector<Probe>& probes, int sent) {
    std::vector<double> reported, diffs;
    int within = 0;
    std::map<int, int> histogram;
    for (const Probe& p : probes) {
        reported.push_back(p.reportedMs);
        // Both sides are cut to whole milliseconds before they are compared: 5.06 reported for a
        // hold of 5.02 gives 0, and 6.01 for 5.98 gives 1, although the two are only 0.03 ms
        // apart.
        const int diff =
            static_cast<int>(std::floor(p.reportedMs)) - static_cast<int>(std::floor(p.holdMs));
        diffs.push_back(diff);
        if (diff == 0 || diff == -1)
            ++within;
        ++histogram[diff];
    }
    // Keeps the sign of the largest deviation; of two equally large ones the first stays, so 0,
    // -2, 2 gives -2.
    double worst = 0;
    for (double d : diffs)
        worst = std::fabs(d) > std::fabs(worst) ? d : worst;
    // A reply that is one whole millisecond above the hold: how close that
    // hold came to its next whole millisecond (the loopback path both ways
    // still has to fit in).
    double widestGapUs = -1;
    // For 6.01 reported and a hold of 5.98 the gap is (5 + 1 - 5.98) * 1000 = 20 us. The start
    // value -1 means that no probe had a difference of 1, and then the figure is not written.
    for (const Probe& p : probes) {
        const double diff = std::floor(p.reportedMs) - std::floor(p.holdMs);
        if (diff == 1)
            widestGapUs = std::max(widestGapUs, (std::floor(p.holdMs) + 1 - p.holdMs) * 1000);
    }
    figures.Put(row, kase, tool, "probes", sent, "");
    figures.Put(row, kase, tool, "answered", static_cast<double>(probes.size()), "");
    figures.Put(row, kase, tool, "median_ms", Median(reported), "ms");
    figures.Put(row, kase, tool, "diff_median", Median(diffs), "ms");
    figures.Put(row, kase, tool, "diff_worst", worst, "ms");
    // Divided by the probes sent, so a lost one counts as a miss: 1990 within out of 2000 gives
    // 0.995, whatever the number answered.
    figures.Put(row, kase, tool, "within_share", sent > 0 ? static_cast<double>(within) / sent : 0,
                "");
    if (widestGapUs >= 0)
        figures.Put(row, kase, tool, "plus_one_widest_gap_us", widestGapUs, "us");
    for (const auto& [diff, count] : histogram)
        figures.Put(row, kase, tool, "diff=" + std::to_string(diff), count, "probes");
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-rtt"));

    const BenchFamily family(args);
    const std::string row = family.Row("rtt");
    std::string why;
    // This has to precede the responder, the engine and the child: a socket belongs to the
    // namespace it is created in, and a child inherits its parent's.
    if (!family.EnterSilentNamespace(why)) {
        figures.Note(row, "all", "not measured: " + why);
        return 2;
    }
    IcmpResponder responder(family.v6 ? IpAddress::Family::V6 : IpAddress::Family::V4);
    if (!responder.Start(why)) {
        figures.Note(row, "all", "not measured: " + why);
        return 2;
    }

    const auto holds =
        ParseHolds(args.Get("holds", "0:2000,1:2000,5:2000,20:1000,100:1000,999:100"));
    for (const auto& [hold, count] : holds) {
        const std::string kase = std::to_string(hold);
        ResponderPacket packet;
        packet.holdMs = hold;
        responder.SetScript({}, {packet});
        // The responder serves every case, so its request list goes on growing. Matching starts at
        // this index, because sequence numbers repeat from one case to the next.
        const size_t first = responder.Requests().size();

        // iputils at about the pace of the engine, so that each has one
        // request outstanding at a time.
        char interval[32], wait[32];
        // A hold of 0 would give 0.0005 s, which the lower bound raises to "0.002". The wait below
        // is in whole seconds and stays more than a second above the hold: 999 gives 2, 1000 gives
        // 3.
        std::snprintf(interval, sizeof interval, "%.3f", std::max(0.002, (hold + 0.5) / 1000.0));
        std::snprintf(wait, sizeof wait, "%d", hold / 1000 + 2);
        std::vector<std::string> command = family.Ping();
        command.insert(command.end(), {"-n", "-c", std::to_string(count), "-i", interval, "-W",
                                       wait, family.Destination()});
        // LC_ALL=C keeps the decimal point that ParsePingTimes needs. Without a child the case
        // goes on: Wait returns at once and the engine is still measured.
        const Child ping =
            Spawn(command, {"LC_ALL=C"}, work + "/ping-" + row + "-" + kase + ".txt");
        if (ping.pid < 0)
            figures.Note(row, kase, "iputils ping could not be started");

        auto service = std::make_unique<PosixEchoService>();
        // Ownership moves into the engine on the next line; this pointer stays behind to ask for
        // sequence and identifier, and must not be used after the engine is gone.
        PosixEchoService* socket = service.get();
        TICMP engine(std::move(service));
        engine.SetAddress(family.Destination());
        engine.SetTimeout(hold + 1000);
        std::map<int, double> ours; // sequence -> reported ms
        for (int i = 0; i < count; ++i) {
            const int32_t replies = engine.Ping();
            // A ping without a good answer leaves no entry, so it shows up as the difference
            // between "probes" and "answered".
            if (replies != 0 && engine.GetLastReply().Status == 0)
                ours[socket->last_sequence()] = engine.GetLastReply().RoundTripTime;
        }
        const uint16_t ourIdentifier = family.v6 ? socket->identifier6() : socket->identifier();
        // The child must have ended before its output is parsed and the request list is copied, or
        // its last probes would be missing from both.
        Wait(ping);
        responder.WaitForSent(responder.Requests().size(), 2000);

        const auto requests = responder.Requests();
        const auto sent = responder.Sent();
        std::map<size_t, double> applied; // request -> hold ms
        // Keyed by the request's index in the list above, with nanoseconds turned into ms: 5020000
        // becomes 5.02.
        for (const auto& s : sent)
            applied[s.request] = static_cast<double>(s.holdNs) / 1e6;
        std::map<int, double> oursHold, theirsHold;
        for (size_t i = first; i < requests.size(); ++i) {
            const auto found = applied.find(i);
            if (found == applied.end())
                continue;
            // A request with the engine's payload but another identifier goes to neither side, so
            // a stray one cannot replace a hold of this engine's own sequence.
            if (IsTarvelo(requests[i].data) && requests[i].identifier == ourIdentifier)
                oursHold[requests[i].sequence] = found->second;
            else if (!IsTarvelo(requests[i].data))
                theirsHold[requests[i].sequence] = found->second;
        }

        const std::map<int, double> theirs = ParsePingTimes(ReadFile(ping.output));
        std::vector<Probe> ourProbes, theirProbes;
        // Joins the reported times with the holds by sequence. A reply whose hold is unknown is
        // dropped and so lowers "answered".
        for (const auto& [seq, ms] : ours) {
            const auto h = oursHold.find(seq);
            if (h == oursHold.end())
                continue;
            ourProbes.push_back({ms, h->second});
            figures.Sample(row, kase, "tarvelo", {double(seq), ms, h->second});
        }
        for (const auto& [seq, ms] : theirs) {
            const auto h = theirsHold.find(seq);
            if (h == theirsHold.end())
                continue;
            theirProbes.push_back({ms, h->second});
            figures.Sample(row, kase, "iputils", {double(seq), ms, h->second});
        }
        Report(figures, row, kase, "tarvelo", ourProbes, count);
        Report(figures, row, kase, "iputils", theirProbes, count);
        // Taken from the engine's matched probes alone; the holds of iputils' requests are not in
        // these two figures.
        std::vector<double> applyHolds;
        for (const Probe& p : ourProbes)
            applyHolds.push_back(p.holdMs);
        figures.Put(row, kase, "responder", "hold_median_ms", Median(applyHolds), "ms");
        figures.Put(row, kase, "responder", "hold_max_ms", Max(applyHolds), "ms");
    }
    responder.Stop();
    return 0;
}
