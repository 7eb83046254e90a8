// The real program as a process, in a private network namespace where the
// kernel answers echo requests on loopback itself:
//
// Tick spacing and CPU time: Tarvelo runs a test at a delay of 1 s against
// 127.0.0.1 (offscreen, splash skipped, Start pressed by the test switch)
// while iputils runs `ping -c 60 -i 1 127.0.0.1` beside it. A passive raw
// socket (the scripted responder with an empty script) sees every request
// leave, with the kernel's time stamp. After Tarvelo's 60th request it is
// asked to end (SIGTERM), which writes the summary; user + system CPU time of
// both whole processes come from wait4.
//
// Start-up: process start to the main window shown. The test switch presses
// Start right after the main window is shown, which writes the log's start
// line; the bare Qt window (empty, and once more with one label) writes a
// line the same way right after its show(). The time from the spawn to that
// write (seen through inotify) is the start-up time; alternate runs, one
// warm-up each, medians.
//
//     bench_process --out FILE [--samples FILE] --tarvelo PATH --bare PATH
//                   [--ticks 60] [--starts 15] [--work DIR] [--no-ticks]
//                   [--no-startup]
//
// Samples: tick,1s,<tool>,<interval ms>  startup,shown,<tool>,<ms>,<cpu ms>

#include "bench_util.h"

#include "icmp_responder.h"
#include "namespaces.h"
#include "ping/icmp.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <poll.h>

using namespace tarvelo;
using namespace tarvelo::bench;
using tarvelo::test::IcmpResponder;
using tarvelo::test::ResponderStep;

namespace {

bool IsTarvelo(const std::vector<uint8_t>& data) {
    return data.size() >= 45 && std::memcmp(data.data(), EchoPayloadText, 45) == 0;
}

double CpuMs(const rusage& used) {
    return (static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1e3) +
           (static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e3);
}

int64_t StampNs(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Offscreen, in a home and runtime folder of the benchmark's own.
std::vector<std::string> ProgramEnvironment(const std::string& home) {
    const std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    return {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C.UTF-8", "HOME=" + home,
            "XDG_RUNTIME_DIR=" + runtime};
}

void ReportSpacing(Figures& figures, const std::string& tool, const std::vector<int64_t>& sends) {
    std::vector<double> intervals;
    for (size_t i = 1; i < sends.size(); ++i) {
        intervals.push_back(static_cast<double>(sends[i] - sends[i - 1]) / 1e6);
        figures.Sample("tick", "1s", tool, {intervals.back()});
    }
    double worst = 0;
    for (double v : intervals)
        worst = std::max(worst, std::fabs(v - 1000.0));
    figures.Put("tick", "1s", tool, "ticks", static_cast<double>(sends.size()), "");
    figures.Put("tick", "1s", tool, "mean_ms", Mean(intervals), "ms");
    figures.Put("tick", "1s", tool, "worst_deviation_ms", worst, "ms");
    figures.Put("tick", "1s", tool, "min_ms", Min(intervals), "ms");
    figures.Put("tick", "1s", tool, "max_ms", Max(intervals), "ms");
}

void TickAndCost(Figures& figures, IcmpResponder& responder, const std::string& tarvelo,
                 const std::string& work, int ticks) {
    const std::string log = work + "/tick test.TXT";
    const size_t first = responder.Requests().size();
    std::vector<std::string> env = ProgramEnvironment(work);
    env.push_back("TARVELO_TEST_SKIP_SPLASH=1");
    env.push_back("TARVELO_TEST_START=127.0.0.1|1|3|" + log);
    const Child program = Spawn({tarvelo}, env, work + "/tarvelo-tick.txt");
    const Child ping = Spawn({"ping", "-n", "-c", std::to_string(ticks), "-i", "1", "127.0.0.1"},
                             {"LC_ALL=C"}, work + "/ping-tick.txt");
    if (program.pid < 0 || ping.pid < 0) {
        figures.Note("tick", "1s", "could not start the program or iputils ping");
        return;
    }

    // Until the program's last request is out (or it is clearly stuck).
    std::vector<int64_t> ours, theirs;
    const int64_t giveUp = MonoNs() + int64_t{ticks + 30} * 1000000000;
    for (;;) {
        ours.clear();
        const auto requests = responder.Requests();
        for (size_t k = first; k < requests.size(); ++k) {
            if (IsTarvelo(requests[k].data))
                ours.push_back(StampNs(requests[k].received));
        }
        if (static_cast<int>(ours.size()) >= ticks || MonoNs() > giveUp)
            break;
        SleepMs(50);
    }
    // The reply is in within a millisecond; the next tick is a second away.
    SleepMs(300);
    kill(program.pid, SIGTERM);
    rusage programUse{}, pingUse{};
    const int programStatus = Wait(program, &programUse);
    const double programWall = static_cast<double>(MonoNs() - program.startedMono) / 1e6;
    Wait(ping, &pingUse);

    const auto requests = responder.Requests();
    for (size_t k = first; k < requests.size(); ++k) {
        if (!IsTarvelo(requests[k].data))
            theirs.push_back(StampNs(requests[k].received));
    }
    ours.resize(std::min<size_t>(ours.size(), static_cast<size_t>(ticks)));
    ReportSpacing(figures, "tarvelo", ours);
    ReportSpacing(figures, "iputils", theirs);

    // The summary line the program wrote on SIGTERM.
    std::string summary;
    for (const std::string& line : Lines(ReadFile(log))) {
        if (line.rfind("Total Ping attempts:", 0) == 0)
            summary = line;
    }
    int attempts = -1, responses = -1;
    std::sscanf(summary.c_str(), "Total Ping attempts: %d Responses: %d", &attempts, &responses);
    figures.Put("cost", "60 pings", "tarvelo", "attempts", attempts, "pings");
    figures.Put("cost", "60 pings", "tarvelo", "responses", responses, "pings");
    figures.Put("cost", "60 pings", "tarvelo", "exit_status",
                WIFEXITED(programStatus) ? WEXITSTATUS(programStatus) : -1, "");
    figures.Put("cost", "60 pings", "tarvelo", "wall_s", programWall / 1e3, "s");
    figures.Put("cost", "60 pings", "tarvelo", "cpu_ms", CpuMs(programUse), "ms");
    figures.Put("cost", "60 pings", "tarvelo", "user_ms",
                programUse.ru_utime.tv_sec * 1e3 + programUse.ru_utime.tv_usec / 1e3, "ms");
    figures.Put("cost", "60 pings", "tarvelo", "sys_ms",
                programUse.ru_stime.tv_sec * 1e3 + programUse.ru_stime.tv_usec / 1e3, "ms");
    figures.Put("cost", "60 pings", "tarvelo", "max_rss_kib", programUse.ru_maxrss, "KiB");
    figures.Put("cost", "60 pings", "iputils", "cpu_ms", CpuMs(pingUse), "ms");
    figures.Put("cost", "60 pings", "iputils", "user_ms",
                pingUse.ru_utime.tv_sec * 1e3 + pingUse.ru_utime.tv_usec / 1e3, "ms");
    figures.Put("cost", "60 pings", "iputils", "sys_ms",
                pingUse.ru_stime.tv_sec * 1e3 + pingUse.ru_stime.tv_usec / 1e3, "ms");
    figures.Put("cost", "60 pings", "iputils", "max_rss_kib", pingUse.ru_maxrss, "KiB");
}

// Spawns the program and waits for the first write to `marker` (a file in
// the watched folder); the time from the spawn to it, and the CPU time of the
// whole run (it is ended right after).
bool TimeStart(int watch, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& folder, const std::string& name, const std::string& output,
               double& ms, double& cpuMs) {
    const Child child = Spawn(argv, env, output);
    if (child.pid < 0)
        return false;
    bool seen = false;
    int64_t seenAt = 0;
    alignas(inotify_event) char buffer[4096];
    const int64_t giveUp = child.startedMono + int64_t{30} * 1000000000;
    while (!seen && MonoNs() < giveUp) {
        pollfd p{watch, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = read(watch, buffer, sizeof buffer);
        const int64_t now = MonoNs();
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MODIFY) != 0 && event->len > 0 && name == event->name) {
                seen = true;
                seenAt = now;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    kill(child.pid, SIGTERM);
    rusage used{};
    Wait(child, &used);
    unlink((folder + "/" + name).c_str());
    ms = static_cast<double>(seenAt - child.startedMono) / 1e6;
    cpuMs = CpuMs(used);
    return seen;
}

void StartUp(Figures& figures, const std::string& tarvelo, const std::string& bare,
             const std::string& work, int runs) {
    // The lines are written into memory (tmpfs) where there is one, so that
    // the disk's flush does not count.
    std::string folder = "/dev/shm/tarvelo-bench-start-" + std::to_string(getpid());
    if (mkdir(folder.c_str(), 0700) != 0) {
        folder = work + "/start";
        mkdir(folder.c_str(), 0700);
    }
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, folder.c_str(), IN_MODIFY) < 0) {
        figures.Note("startup", "shown", "no inotify: not measured");
        return;
    }
    struct Contestant {
        const char* tool;
        std::vector<double> times, cpu;
    };
    Contestant contestants[] = {
        {"tarvelo", {}, {}}, {"bare-qt", {}, {}}, {"bare-qt-label", {}, {}}};
    int failures = 0;
    for (int i = 0; i <= runs; ++i) {
        for (Contestant& c : contestants) {
            const std::string tool = c.tool;
            const std::string name = tool + " " + std::to_string(i) + ".TXT";
            const std::string marker = folder + "/" + name;
            std::vector<std::string> env = ProgramEnvironment(work);
            std::vector<std::string> argv;
            if (tool == "tarvelo") {
                argv = {tarvelo};
                env.push_back("TARVELO_TEST_SKIP_SPLASH=1");
                env.push_back("TARVELO_TEST_START=127.0.0.1|5|3|" + marker);
            } else if (tool == "bare-qt") {
                argv = {bare, marker};
            } else {
                argv = {bare, marker, "Tarvelo"};
            }
            double ms = 0, cpu = 0;
            if (!TimeStart(watch, argv, env, folder, name, work + "/" + tool + "-start.txt", ms,
                           cpu)) {
                ++failures;
            } else if (i > 0) { // the first run of each only warms the caches
                c.times.push_back(ms);
                c.cpu.push_back(cpu);
                figures.Sample("startup", "shown", tool, {ms, cpu});
            }
        }
    }
    close(watch);
    rmdir(folder.c_str());
    for (const Contestant& c : contestants) {
        figures.Put("startup", "shown", c.tool, "runs", static_cast<double>(c.times.size()), "");
        figures.Put("startup", "shown", c.tool, "median_ms", Median(c.times), "ms");
        figures.Put("startup", "shown", c.tool, "min_ms", Min(c.times), "ms");
        figures.Put("startup", "shown", c.tool, "max_ms", Max(c.times), "ms");
        figures.Put("startup", "shown", c.tool, "cpu_median_ms", Median(c.cpu), "ms");
    }
    figures.Put("startup", "shown", "all", "failed_runs", failures, "");
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-process"));
    const std::string tarvelo = args.Get("tarvelo");
    const std::string bare = args.Get("bare");
    const int ticks = static_cast<int>(args.GetInt("ticks", 60));
    const int starts = static_cast<int>(args.GetInt("starts", 15));

    std::string why;
    if (!test::EnterNetworkNamespace(why) ||
        !test::WriteIpv4Sysctl("ping_group_range", "0 0", why) ||
        !test::WriteIpv4Sysctl("icmp_echo_ignore_all", "0", why)) {
        figures.Note("tick", "1s", "not measured: " + why);
        return 2;
    }
    IcmpResponder observer;
    observer.SetScript({}, ResponderStep{}); // answers nothing: the kernel does
    if (!observer.Start(why)) {
        figures.Note("tick", "1s", "not measured: " + why);
        return 2;
    }
    if (!args.Has("no-ticks"))
        TickAndCost(figures, observer, tarvelo, work, ticks);
    observer.Stop();
    if (!args.Has("no-startup"))
        StartUp(figures, tarvelo, bare, work, starts);
    return 0;
}
