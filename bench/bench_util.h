#pragma once

// Small helpers shared by the benchmark programs: clocks, order statistics,
// child processes, and the figures file.
//
// Every program writes its figures as lines of
//
//     row,case,tool,metric,value,unit
//
// to the file named by --out (the summary that the report reads), and may
// write its single samples to the file named by --samples.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tarvelo::bench {

int64_t MonoNs();
int64_t RealNs();
void SleepMs(int ms);

// Order statistics of a copy; 0 for an empty list.
double Median(std::vector<double> v);
double Quantile(std::vector<double> v, double q);
double Mean(const std::vector<double>& v);
double Max(const std::vector<double>& v);
double Min(const std::vector<double>& v);

// Command line: --name value pairs, and flags.
class Args {
public:
    Args(int argc, char** argv);
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
    long GetInt(const std::string& name, long fallback) const;
    bool Has(const std::string& name) const;

private:
    std::map<std::string, std::string> Values;
};

// The address family a program measures (--family 4 or 6, default 4): the
// destination, its row name's suffix, the kernel echo switch and iputils'
// option for it.
struct BenchFamily {
    explicit BenchFamily(const Args& args) : v6(args.Get("family", "4") == "6") {}
    bool v6;
    const char* Destination() const { return v6 ? "::1" : "127.0.0.1"; }
    // Another address for answers that come from elsewhere.
    const char* Other() const { return v6 ? "2001:db8::9" : "127.0.0.9"; }
    std::string Row(const std::string& row) const { return v6 ? row + "6" : row; }
    // Enters a private network namespace with datagram sockets allowed and
    // the kernel's own echo replies of this family off.
    bool EnterSilentNamespace(std::string& why) const;
    // iputils ping's arguments up to the options: "ping" and, for IPv6, "-6".
    std::vector<std::string> Ping() const {
        return v6 ? std::vector<std::string>{"ping", "-6"} : std::vector<std::string>{"ping"};
    }
};

// Appends figures and samples; both files are optional.
class Figures {
public:
    Figures(const std::string& summaryPath, const std::string& samplesPath);
    ~Figures();
    Figures(const Figures&) = delete;
    Figures& operator=(const Figures&) = delete;

    void Put(const std::string& row, const std::string& kase, const std::string& tool,
             const std::string& metric, double value, const std::string& unit);
    void Note(const std::string& row, const std::string& kase, const std::string& text);
    // One sample: its values in the order the program documents.
    void Sample(const std::string& row, const std::string& kase, const std::string& tool,
                const std::vector<double>& values);

private:
    std::FILE* Summary = nullptr;
    std::FILE* Samples = nullptr;
};

// A child process with its standard output (and error) sent to a file.
struct Child {
    pid_t pid = -1;
    int64_t startedMono = 0; // just before the spawn
    std::string output;      // path of the file that takes its output
};

// Starts `argv` (looked up on PATH) with `env` added to this process's
// environment; its output goes to `outputPath` (created). pid -1 on failure.
Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outputPath);
// Waits for the child; its exit status and resource use.
int Wait(const Child& child, rusage* usage = nullptr);
std::string ReadFile(const std::string& path);
// User + system time of a finished child, in ms.
double CpuMs(const rusage& use);
std::vector<std::string> Lines(const std::string& text);

// A fresh directory under $TMPDIR (or /tmp), with `prefix` in its name.
std::string MakeTempDir(const std::string& prefix);

// Resident set now and its peak, in KiB, from /proc/self/status.
long ResidentKiB();
long PeakResidentKiB();

} // namespace tarvelo::bench
