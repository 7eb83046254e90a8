// The headless monitor's cost.
//
// CPU: in a private network namespace the real tarvelo-monitor pings
// 127.0.0.1 once a second with its per-ping record on, beside iputils
// `ping -c N -i 1` in the same run; each is ended after N pings and its CPU
// time (user + system) read from the kernel. A second run of tarvelo-monitor
// that is ended right after its start gives the start-up's share, so that
// the figure per ping is the cost of pinging alone.
//
// Memory: the headless monitor in this process, on a scripted ICMP facility
// and a hand-moved clock, takes --outcomes outcomes (a reply most of the
// time, a time-out now and then and an outage every 1,000), with its record
// on and its display lines going to /dev/null; the resident memory at 10,000
// outcomes and at the end.
//
//     bench_headless --monitor PATH [--pings N] [--outcomes N] [--out FILE] [--work DIR]
//
// Without --monitor the CPU part is left out; with --outcomes 0 the memory
// part is.
//
// Figures: row "headless", case "cpu": tool tarvelo-monitor / iputils,
// cpu_ms, startup_cpu_ms, pings; case "memory": rss_kib@10000, rss_kib@N.

#include "bench_util.h"

#include "fakes/fake_clock.h"
#include "fakes/scripted_echo.h"
#include "headless/headless_monitor.h"
#include "namespaces.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarvelo;
using namespace tarvelo::bench;

namespace {

size_t CountLines(const std::string& path) {
    return Lines(ReadFile(path)).size();
}

// Runs tarvelo-monitor until its record holds `pings` lines (0: until its log
// has its start line), then ends it; its CPU time in ms, -1 on failure.
double MonitorCpuMs(const std::string& monitor, const std::string& work, const std::string& name,
                    int pings) {
    const std::string log = work + "/" + name + ".TXT";
    const std::string record = work + "/" + name + ".csv";
    std::remove(log.c_str());
    std::remove(record.c_str());
    const Child child =
        Spawn({monitor, "--delay", "1", "--log", log, "--record", record, "127.0.0.1"}, {},
              work + "/" + name + ".out");
    if (child.pid < 0)
        return -1;
    const int64_t giveUp = MonoNs() + int64_t{pings + 30} * 1000000000;
    for (;;) {
        const bool done = pings == 0 ? ReadFile(log).find("Test Start time") != std::string::npos
                                     : CountLines(record) >= size_t(pings) + 1;
        if (done || MonoNs() > giveUp)
            break;
        SleepMs(20);
    }
    kill(child.pid, SIGTERM);
    rusage use{};
    const int status = Wait(child, &use);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? CpuMs(use) : -1;
}

void Cpu(Figures& figures, const std::string& monitor, const std::string& work, int pings) {
    const Child ping =
        Spawn({"ping", "-n", "-q", "-c", std::to_string(pings), "-i", "1", "127.0.0.1"},
              {"LC_ALL=C"}, work + "/ping.out");
    const double ours = MonitorCpuMs(monitor, work, "cpu", pings);
    rusage pingUse{};
    Wait(ping, &pingUse);
    const double startup = MonitorCpuMs(monitor, work, "startup", 0);
    figures.Put("headless", "cpu", "tarvelo-monitor", "cpu_ms", ours, "ms");
    figures.Put("headless", "cpu", "tarvelo-monitor", "startup_cpu_ms", startup, "ms");
    figures.Put("headless", "cpu", "iputils", "cpu_ms", CpuMs(pingUse), "ms");
    figures.Put("headless", "cpu", "tarvelo-monitor", "pings", pings, "pings");
    std::printf("cpu: tarvelo-monitor %.1f ms for %d pings (start-up alone %.1f ms), ping -c %d "
                "%.1f ms\n",
                ours, pings, startup, pings, CpuMs(pingUse));
}

test::EchoOutcome Outcome(long i) {
    const long phase = i % 1000;
    if (phase >= 500 && phase < 505)
        return test::EchoOutcome::TimedOut();
    if (i % 100 == 37)
        return test::EchoOutcome::TimedOut();
    return test::EchoOutcome::Reply(static_cast<uint32_t>(i % 23 + 1));
}

void Memory(Figures& figures, const std::string& work, long outcomes) {
    HeadlessOptions options;
    options.destination = QStringLiteral("127.0.0.1");
    options.logPath = QString::fromStdString(work + "/memory.TXT");
    options.recordPath = QString::fromStdString(work + "/memory.csv");
    test::FakeClock clock;
    auto service = std::make_unique<test::ScriptedEchoService>();
    test::ScriptedEchoService* echo = service.get();
    std::FILE* null = std::fopen("/dev/null", "w");
    {
        HeadlessMonitor monitor(options, std::make_unique<TICMP>(std::move(service)), clock, null,
                                null);
        monitor.Start();
        monitor.Timer().SetEnabled(false);
        figures.Put("headless", "memory", "tarvelo-monitor", "rss_kib@0", ResidentKiB(), "KiB");
        for (long i = 0; i < outcomes; ++i) {
            echo->script.push_back(Outcome(i));
            clock.Advance(1000);
            monitor.Core().Tick();
            if ((i + 1) % 1000 == 0)
                QCoreApplication::processEvents();
            if (i + 1 == 10000 || i + 1 == outcomes) {
                const std::string at = "rss_kib@" + std::to_string(i + 1);
                figures.Put("headless", "memory", "tarvelo-monitor", at, ResidentKiB(), "KiB");
                std::printf("memory: %ld outcomes, resident %ld KiB\n", i + 1, ResidentKiB());
            }
        }
        monitor.Stop();
    }
    std::fclose(null);
    figures.Put("headless", "memory", "tarvelo-monitor", "outcomes", double(outcomes), "");
}

} // namespace

int main(int argc, char** argv) {
    Args args(argc, argv);
    std::string why;
    const bool isolated = test::EnterNetworkNamespace(why);
    QCoreApplication app(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-headless"));
    if (!isolated) {
        figures.Note("headless", "cpu", "no private network namespace: " + why);
    } else if (args.Has("monitor")) {
        Cpu(figures, args.Get("monitor"), work, static_cast<int>(args.GetInt("pings", 60)));
    }
    // --outcomes 0 leaves the memory run out, so that the CPU-bound part can
    // run apart from the timing-sensitive ones.
    if (const long outcomes = args.GetInt("outcomes", 100000); outcomes > 0)
        Memory(figures, work, outcomes);
    return 0;
}
