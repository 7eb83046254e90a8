// Many destinations in one monitor, beside fping and the Prometheus
// smokeping prober watching the same hosts in the same run.
//
// In a private network namespace (where all of 127.0.0.0/8 answers on lo),
// each tool watches N loopback destinations (127.0.0.1, 127.0.0.2, ...) at one
// ping per delay for --seconds, one after the other:
//   - tarvelo-monitor -q -d DELAY -L DIR -r RECORD DESTINATION... (its record
//     and one log per destination written);
//   - fping -l -p DELAY_MS -i 1 -q -f FILE;
//   - prometheus-smokeping-prober with the hosts at interval DELAY.
// Each runs for --seconds and is then ended with a signal. The CPU time per
// ping is measured in a window from --warmup seconds after the start to the
// end (start-up, with a log each forced to disk, and the staggered first
// ticks stay out): the CPU time (user + system) the kernel counted for the
// process within it, over the pings within it (the monitor's record lines;
// destinations x window / delay for the others). The peak resident set comes
// from /proc/PID/status. The monitor's record gives every destination's tick
// spacing over the whole run.
//
//     bench_many --monitor PATH [--destinations N] [--delay S] [--seconds S]
//                [--warmup S] [--case NAME] [--out FILE] [--work DIR]
//
// Figures: row "many", case NAME (default "<N>x<delay>s"): tool
// tarvelo-monitor / fping / smokeping-prober; cpu_ms and pings (in the
// window), peak_rss_kib; for the monitor also window_ms, total_cpu_ms,
// recorded_pings, worst_tick_dev_ms, destinations_recorded, and refused (1
// when the monitor would not start, its words in a note).

#include "bench_util.h"

#include "namespaces.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::bench;

namespace {

std::string Address(int i) {
    const int n = i + 1; // 127.0.0.1 first
    return "127." + std::to_string((n >> 16) & 0xFF) + "." + std::to_string((n >> 8) & 0xFF) + "." +
           std::to_string(n & 0xFF);
}

long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// CPU time (user + system) of a running process so far, in ms.
double ProcessCpuMs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = close + 2; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += text[i];
        }
    }
    // Fields 14 and 15 of the line; the list starts at field 3.
    if (fields.size() < 13)
        return -1;
    return (std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / sysconf(_SC_CLK_TCK);
}

// What a tool cost while it ran steadily: from `warmup` seconds after its
// start (start-up and the first tick of every destination are behind it) to
// `seconds`, then it is ended with `signal`.
struct Steady {
    double cpuMs = 0;      // CPU time within the window
    double windowMs = 0;   // the window's length
    double totalCpuMs = 0; // from start to end
    long peakKiB = -1;
    int64_t beganNs = 0; // the window's ends, on MonoNs()
    int64_t endedNs = 0;
};
bool RunFor(const Child& child, int warmup, int seconds, int signal, Steady& steady,
            const std::function<void()>& atWindowStart = {},
            const std::function<void()>& atWindowEnd = {}) {
    const int64_t start = child.startedMono;
    double before = -1;
    for (;;) {
        SleepMs(100);
        int status = 0;
        if (waitpid(child.pid, &status, WNOHANG) == child.pid)
            return false;
        steady.peakKiB = std::max(steady.peakKiB, PeakKiB(child.pid));
        const int64_t now = MonoNs();
        if (before < 0 && now - start >= int64_t{warmup} * 1000000000) {
            if (atWindowStart)
                atWindowStart();
            before = ProcessCpuMs(child.pid);
            steady.beganNs = MonoNs();
        }
        if (now - start >= int64_t{seconds} * 1000000000)
            break;
    }
    steady.cpuMs = ProcessCpuMs(child.pid) - before;
    steady.endedNs = MonoNs();
    if (atWindowEnd)
        atWindowEnd();
    steady.windowMs = (steady.endedNs - steady.beganNs) / 1e6;
    kill(child.pid, signal);
    rusage use{};
    Wait(child, &use);
    steady.totalCpuMs = CpuMs(use);
    return true;
}

// Milliseconds since the epoch of "2026-12-14T10:00:00.123Z".
int64_t TickMs(const std::string& text) {
    std::tm when{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &when.tm_year, &when.tm_mon,
                    &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &ms) != 7)
        return -1;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    return int64_t{timegm(&when)} * 1000 + ms;
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    const std::string monitor = args.Get("monitor");
    const int n = static_cast<int>(args.GetInt("destinations", 1000));
    const int delay = static_cast<int>(args.GetInt("delay", 1));
    const int seconds = static_cast<int>(args.GetInt("seconds", 60));
    // Start-up and the first ticks are left out of the figures per ping.
    const int warmup = static_cast<int>(args.GetInt("warmup", 10));
    const std::string kase =
        args.Get("case", std::to_string(n) + "x" + std::to_string(delay) + "s");
    const std::string work = args.Get("work", MakeTempDir("bench-many")) + "/many-" + kase;
    Figures figures(args.Get("out"), {});
    std::string why;
    if (!test::EnterNetworkNamespace(why)) {
        std::fprintf(stderr, "bench_many: %s\n", why.c_str());
        figures.Note("many", kase, "no private network namespace: " + why);
        return 1;
    }
    // ICMP datagram sockets for every tool, and as many open files as allowed.
    test::WriteIpv4Sysctl("ping_group_range", "0 0", why);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::system(("rm -rf '" + work + "' && mkdir -p '" + work + "/logs'").c_str());

    std::vector<std::string> hosts;
    for (int i = 0; i < n; ++i)
        hosts.push_back(Address(i));
    {
        std::ofstream list(work + "/hosts.txt");
        for (const std::string& host : hosts)
            list << host << '\n';
        std::ofstream config(work + "/smokeping.yml");
        config << "targets:\n  - interval: " << delay << "s\n    network: ip4\n    hosts:\n";
        for (const std::string& host : hosts)
            config << "      - " << host << '\n';
    }

    // tarvelo-monitor.
    if (!monitor.empty()) {
        const std::string record = work + "/pings.csv";
        std::vector<std::string> command{monitor, "-q",  "-d", std::to_string(delay),
                                         "-t",    "1",   "-L", work + "/logs",
                                         "-r",    record};
        command.insert(command.end(), hosts.begin(), hosts.end());
        const Child child = Spawn(command, {}, work + "/monitor.out");
        Steady steady;
        size_t linesAtStart = 0, linesAtEnd = 0;
        auto recordLines = [&record] {
            return Lines(ReadFile(record)).size();
        };
        if (!RunFor(
                child, warmup, seconds, SIGTERM, steady, [&] { linesAtStart = recordLines(); },
                [&] { linesAtEnd = recordLines(); })) {
            const std::vector<std::string> said = Lines(ReadFile(work + "/monitor.out"));
            figures.Put("many", kase, "tarvelo-monitor", "refused", 1, "");
            figures.Note("many", kase, said.empty() ? "the monitor ended early" : said.back());
        } else {
            // Ticks per destination, from the record.
            std::map<std::string, std::vector<int64_t>> ticks;
            long pings = 0;
            const std::vector<std::string> lines = Lines(ReadFile(record));
            for (size_t i = 1; i < lines.size(); ++i) {
                const std::string& line = lines[i];
                const size_t a = line.find(','), b = line.find(',', a + 1),
                             c = line.find(',', b + 1);
                if (c == std::string::npos)
                    continue;
                ++pings;
                ticks[line.substr(b + 1, c - b - 1)].push_back(TickMs(line.substr(0, a)));
            }
            double worst = 0;
            for (auto& [destination, times] : ticks) {
                std::sort(times.begin(), times.end());
                for (size_t i = 1; i < times.size(); ++i)
                    worst = std::max(worst,
                                     std::fabs(double(times[i] - times[i - 1]) - delay * 1000.0));
            }
            const double windowPings = double(linesAtEnd) - double(linesAtStart);
            figures.Put("many", kase, "tarvelo-monitor", "cpu_ms", steady.cpuMs, "ms");
            figures.Put("many", kase, "tarvelo-monitor", "pings", windowPings, "");
            figures.Put("many", kase, "tarvelo-monitor", "window_ms", steady.windowMs, "ms");
            figures.Put("many", kase, "tarvelo-monitor", "total_cpu_ms", steady.totalCpuMs, "ms");
            figures.Put("many", kase, "tarvelo-monitor", "recorded_pings", double(pings), "");
            figures.Put("many", kase, "tarvelo-monitor", "peak_rss_kib", double(steady.peakKiB),
                        "KiB");
            figures.Put("many", kase, "tarvelo-monitor", "worst_tick_dev_ms", worst, "ms");
            figures.Put("many", kase, "tarvelo-monitor", "destinations_recorded",
                        double(ticks.size()), "");
            std::printf("tarvelo-monitor: %.0f pings and %.0f ms CPU in the window, peak %ld KiB, "
                        "worst tick %.1f ms\n",
                        windowPings, steady.cpuMs, steady.peakKiB, worst);
        }
    }

    // fping, the same hosts at the same pace.
    {
        const Child child = Spawn({"fping", "-l", "-p", std::to_string(delay * 1000), "-i", "1",
                                   "-q", "-f", work + "/hosts.txt"},
                                  {}, work + "/fping.out");
        Steady steady;
        if (RunFor(child, warmup, seconds, SIGINT, steady)) {
            const double pings = n * steady.windowMs / 1000.0 / delay;
            figures.Put("many", kase, "fping", "cpu_ms", steady.cpuMs, "ms");
            figures.Put("many", kase, "fping", "pings", pings, "");
            figures.Put("many", kase, "fping", "peak_rss_kib", double(steady.peakKiB), "KiB");
            std::printf("fping: %.0f ms CPU for %.0f pings, peak %ld KiB\n", steady.cpuMs, pings,
                        steady.peakKiB);
        } else {
            figures.Note("many", kase, "fping ended early (see fping.out)");
        }
    }

    // The Prometheus smokeping prober, likewise.
    {
        const Child child =
            Spawn({"prometheus-smokeping-prober", "--config.file=" + work + "/smokeping.yml",
                   "--web.listen-address=127.0.0.1:9374", "--privileged"},
                  {}, work + "/smokeping.out");
        Steady steady;
        if (RunFor(child, warmup, seconds, SIGTERM, steady)) {
            const double pings = n * steady.windowMs / 1000.0 / delay;
            figures.Put("many", kase, "smokeping-prober", "cpu_ms", steady.cpuMs, "ms");
            figures.Put("many", kase, "smokeping-prober", "pings", pings, "");
            figures.Put("many", kase, "smokeping-prober", "peak_rss_kib", double(steady.peakKiB),
                        "KiB");
            std::printf("smokeping prober: %.0f ms CPU for %.0f pings, peak %ld KiB\n",
                        steady.cpuMs, pings, steady.peakKiB);
        } else {
            figures.Note("many", kase, "the smokeping prober ended early (see smokeping.out)");
        }
    }
    return 0;
}
