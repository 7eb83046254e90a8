// Time-out precision: a host that answers nothing (the kernel's echo switched
// off, no responder) is pinged with each time-out; how long one Ping takes
// beyond its time-out. iputils ping (-c 1 -W T, process start to exit) runs
// beside it in the same namespace.
//
//     bench_timeout --out FILE [--samples FILE] [--work DIR] [--timeouts MS:N,MS:N,...]
//                   [--family 4|6]
//
// Samples: timeout,<ms>,<tool>,<duration ms>. With --family 6 the same for a
// silent ::1 beside `ping -6`, in rows "timeout6".

#include "bench_util.h"

#include "namespaces.h"
#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/icmp_status.h"

#include <cstdio>
#include <sstream>
#include <thread>

using namespace tarvelo;
using namespace tarvelo::bench;

namespace {

void Report(Figures& figures, const std::string& row, const std::string& kase,
            const std::string& tool, const std::vector<double>& durations, double timeoutMs) {
    std::vector<double> over;
    for (double d : durations)
        over.push_back(d - timeoutMs);
    figures.Put(row, kase, tool, "samples", static_cast<double>(durations.size()), "");
    figures.Put(row, kase, tool, "duration_median_ms", Median(durations), "ms");
    figures.Put(row, kase, tool, "over_median_ms", Median(over), "ms");
    figures.Put(row, kase, tool, "over_min_ms", Min(over), "ms");
    figures.Put(row, kase, tool, "over_max_ms", Max(over), "ms");
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-timeout"));

    const BenchFamily family(args);
    const std::string row = family.Row("timeout");
    std::string why;
    if (!family.EnterSilentNamespace(why)) {
        figures.Note(row, "all", "not measured: " + why);
        return 2;
    }

    std::istringstream list(args.Get("timeouts", "500:10,1000:10,2500:4,3000:4"));
    std::string item;
    while (std::getline(list, item, ',')) {
        const int timeoutMs = std::stoi(item.substr(0, item.find(':')));
        const int count = std::stoi(item.substr(item.find(':') + 1));
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", timeoutMs / 1000.0);
        const std::string kase = seconds;

        // iputils, one process after the other, beside the engine.
        std::vector<double> theirs;
        std::thread reference([&] {
            for (int i = 0; i < count; ++i) {
                std::vector<std::string> command = family.Ping();
                command.insert(command.end(),
                               {"-n", "-c", "1", "-W", seconds, family.Destination()});
                const Child ping = Spawn(command, {"LC_ALL=C"}, work + "/ping-" + row + ".txt");
                if (ping.pid < 0)
                    return;
                Wait(ping);
                theirs.push_back(static_cast<double>(MonoNs() - ping.startedMono) / 1e6);
            }
        });

        std::vector<double> ours;
        int wrongStatus = 0;
        TICMP engine(std::make_unique<PosixEchoService>());
        engine.SetAddress(family.Destination());
        engine.SetTimeout(timeoutMs);
        for (int i = 0; i < count; ++i) {
            const int64_t start = MonoNs();
            const int32_t replies = engine.Ping();
            ours.push_back(static_cast<double>(MonoNs() - start) / 1e6);
            if (replies != 0 || engine.GetStatusCode() != IP_REQ_TIMED_OUT)
                ++wrongStatus;
        }
        reference.join();

        for (double d : ours)
            figures.Sample(row, kase, "tarvelo", {d});
        for (double d : theirs)
            figures.Sample(row, kase, "iputils", {d});
        Report(figures, row, kase, "tarvelo", ours, timeoutMs);
        Report(figures, row, kase, "iputils", theirs, timeoutMs);
        figures.Put(row, kase, "tarvelo", "not_timed_out", wrongStatus, "pings");
    }
    return 0;
}
