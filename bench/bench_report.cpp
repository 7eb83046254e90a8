// The outage report: the real tarvelo-report program on scripted records of
// 10,000 and 1,000,000 pings (one a second; a lone time-out every 100, a
// five-ping outage every 1,000, a tall reply every 997). Per size: the wall
// time from spawn to exit (median of the runs, after one warm-up run that
// brings the record into the page cache), the child's peak resident memory
// from wait4, and the size of the page. The reference is `wc -l` reading
// the same record once, in the same way: what reading the file costs.
//
//     bench_report --out FILE [--samples FILE] --report PATH --work DIR
//                  [--sizes 10000,1000000] [--runs 5]
//
// Samples: report,<pings>,<tool>,<seconds>

#include "bench_util.h"
#include "scripted_record.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>

using namespace tarvelo::bench;

namespace {

struct Timed {
    double Seconds = 0;
    long PeakKiB = 0;
    bool Ok = false;
};

Timed RunOnce(const std::vector<std::string>& argv, const std::string& output) {
    Timed t;
    const int64_t start = MonoNs();
    const Child child = Spawn(argv, {}, output);
    rusage used{};
    const int status = Wait(child, &used);
    t.Seconds = static_cast<double>(MonoNs() - start) / 1e9;
    t.PeakKiB = used.ru_maxrss;
    t.Ok = child.pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return t;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    Figures figures(args.Get("out"), args.Get("samples"));
    const std::string program = args.Get("report");
    const std::string work = args.Get("work", MakeTempDir("tarvelo-bench-report"));
    const long runs = std::max(1L, args.GetInt("runs", 5));
    std::vector<std::uint64_t> sizes;
    std::stringstream list(args.Get("sizes", "10000,1000000"));
    for (std::string item; std::getline(list, item, ',');)
        sizes.push_back(std::stoull(item));

    for (const std::uint64_t pings : sizes) {
        const std::string kase = std::to_string(pings);
        tarvelo::test::RecordScript script;
        script.Pings = pings;
        script.IntervalMs = 1000;
        script.LoneFailureEvery = 100;
        script.SpikeEvery = 997;
        for (std::uint64_t first = 700; first < pings; first += 1000)
            script.FailureRuns.emplace_back(first, 5);
        const std::string record = work + "/record-" + kase + ".csv";
        const std::string page = work + "/report-" + kase + ".html";
        if (!tarvelo::test::WriteRecordFile(script, record)) {
            figures.Note("report", kase, "cannot write the record");
            continue;
        }

        const std::vector<std::string> report = {program, "-o", page, record};
        const std::vector<std::string> wc = {"wc", "-l", record};
        RunOnce(report, work + "/report.log");
        RunOnce(wc, work + "/wc.log");
        std::vector<double> ours, reference;
        long peak = 0;
        bool ok = true;
        for (long i = 0; i < runs; ++i) {
            const Timed a = RunOnce(report, work + "/report.log");
            const Timed b = RunOnce(wc, work + "/wc.log");
            ok = ok && a.Ok && b.Ok;
            ours.push_back(a.Seconds);
            reference.push_back(b.Seconds);
            peak = std::max(peak, a.PeakKiB);
            figures.Sample("report", kase, "tarvelo", {a.Seconds});
            figures.Sample("report", kase, "wc", {b.Seconds});
        }
        if (!ok) {
            figures.Note("report", kase, "a run ended with an error (see report.log)");
            continue;
        }
        figures.Put("report", kase, "tarvelo", "pings", static_cast<double>(pings), "");
        figures.Put("report", kase, "tarvelo", "runs", static_cast<double>(runs), "");
        figures.Put("report", kase, "tarvelo", "seconds_median", Median(ours), "s");
        figures.Put("report", kase, "tarvelo", "seconds_max", Max(ours), "s");
        figures.Put("report", kase, "tarvelo", "peak_rss_kib", static_cast<double>(peak), "KiB");
        figures.Put("report", kase, "tarvelo", "page_bytes", static_cast<double>(FileSize(page)),
                    "B");
        figures.Put("report", kase, "tarvelo", "record_bytes",
                    static_cast<double>(FileSize(record)), "B");
        figures.Put("report", kase, "wc", "seconds_median", Median(reference), "s");
        std::remove(record.c_str());
    }
    return 0;
}
