/*
 * Supplies the measuring programs with clocks, statistics, child processes and CSV output. Args
 * holds the command line, from which a program takes the paths for Figures and the address family
 * for BenchFamily. A child goes through Spawn, then Wait, and then its output file can be read
 * with ReadFile and split with Lines. The statistics give 0 for an empty list, so a 0 has meaning
 * only beside the number of samples.
 */
#include "bench_util.h"

#include "namespaces.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

// POSIX leaves this declaration to the program; Spawn copies the variables from it.
extern char** environ;

namespace tarvelo::bench {

namespace {

int64_t Read(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    // Widened before the multiplication, so that the product is computed in 64 bits even where
    // time_t is narrower.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// `name` includes the colon, as in "VmRSS:", and must start the line. strtol skips the blanks
// after it and stops before the unit. -1 means that the field or the file was not there.
long StatusField(const char* name) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(in, line)) {
        if (line.compare(0, length, name) == 0)
            return std::strtol(line.c_str() + length, nullptr, 10);
    }
    return -1;
}

// Text with a comma, quote or line break is put in quotes and its own quotes are doubled: a"b
// becomes "a""b". Other text passes unchanged.
std::string Csv(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// For durations: setting the system's clock does not make this one jump, unlike RealNs.
int64_t MonoNs() {
    return Read(CLOCK_MONOTONIC);
}

int64_t RealNs() {
    return Read(CLOCK_REALTIME);
}

void SleepMs(int ms) {
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    // nanosleep writes the time left back into t, so a signal leads to sleeping the rest and not
    // the whole time again. A negative time is refused with EINVAL, which ends the loop.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Interpolates between the two nearest ranks: for 10, 20, 30, 40 and q = 0.5 the position is 1.5,
// halfway between 20 and 30, so 25. q must lie in 0..1, as it becomes an index. The empty case is
// taken out first because size() - 1 would wrap around.
double Quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double position = q * static_cast<double>(v.size() - 1);
    const auto below = static_cast<size_t>(std::floor(position));
    // At q = 1 there is no element above the last one, so it is used twice.
    const size_t above = std::min(below + 1, v.size() - 1);
    const double part = position - static_cast<double>(below);
    return v[below] + (v[above] - v[below]) * part;
}

double Median(std::vector<double> v) {
    return Quantile(std::move(v), 0.5);
}

double Mean(const std::vector<double>& v) {
    if (v.empty())
        return 0;
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

double Max(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

Args::Args(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name.rfind("--", 0) != 0)
            continue;
        name = name.substr(2);
        // The next word is a value unless it starts with "--", so "-5" can be one. "--a --b 3"
        // gives a = "" and b = "3"; a repeated name keeps its last value.
        if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0)
            Values[name] = argv[++i];
        else
            Values[name] = "";
    }
}

std::string Args::Get(const std::string& name, const std::string& fallback) const {
    const auto found = Values.find(name);
    // The fallback stands for an absent name only: a flag given without a value returns the empty
    // string, and 0 from GetInt.
    return found == Values.end() ? fallback : found->second;
}

long Args::GetInt(const std::string& name, long fallback) const {
    const auto found = Values.find(name);
    return found == Values.end() ? fallback : std::strtol(found->second.c_str(), nullptr, 10);
}

bool Args::Has(const std::string& name) const {
    return Values.count(name) != 0;
}

// Opened for appending, so that several runs can add to one file. A path that is empty or cannot
// be opened leaves the pointer null, and the writing methods then skip that file.
Figures::Figures(const std::string& summaryPath, const std::string& samplesPath) {
    if (!summaryPath.empty())
        Summary = std::fopen(summaryPath.c_str(), "a");
    if (!samplesPath.empty())
        Samples = std::fopen(samplesPath.c_str(), "a");
}

Figures::~Figures() {
    for (std::FILE* f : {Summary, Samples}) {
        if (f != nullptr)
            std::fclose(f);
    }
}

void Figures::Put(const std::string& row, const std::string& kase, const std::string& tool,
                  const std::string& metric, double value, const std::string& unit) {
    char number[64];
    std::snprintf(number, sizeof number, "%.10g", value);
    const std::string line = Csv(row) + "," + Csv(kase) + "," + Csv(tool) + "," + Csv(metric) +
                             "," + number + "," + Csv(unit) + "\n";
    std::fputs(line.c_str(), stdout);
    if (Summary != nullptr) {
        std::fputs(line.c_str(), Summary);
        // Flushed line by line, so that figures already written survive if the program dies later.
        // Sample leaves its lines to the stream's buffer.
        std::fflush(Summary);
    }
}

void Figures::Note(const std::string& row, const std::string& kase, const std::string& text) {
    // Keeps the six columns of Put: "note" stands in the tool's place, the text in the metric's,
    // and value and unit stay empty.
    const std::string line = Csv(row) + "," + Csv(kase) + ",note," + Csv(text) + ",,\n";
    std::fputs(line.c_str(), stdout);
    if (Summary != nullptr) {
        std::fputs(line.c_str(), Summary);
        std::fflush(Summary);
    }
}

void Figures::Sample(const std::string& row, const std::string& kase, const std::string& tool,
                     const std::vector<double>& values) {
    if (Samples == nullptr)
        return;
    std::string line = Csv(row) + "," + Csv(kase) + "," + Csv(tool);
    char number[64];
    for (double v : values) {
        std::snprintf(number, sizeof number, ",%.9g", v);
        line += number;
    }
    line += "\n";
    std::fputs(line.c_str(), Samples);
}

Child Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& outputPath) {
    Child child;
    child.output = outputPath;

    // posix_spawnp wants pointers to writable strings, hence the copy. The pointers are taken once
    // the vector is complete, since growing it could move the strings; the same holds for vars and
    // envp below.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    std::vector<std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        // An inherited variable that `env` sets again is left out, so the child sees one LC_ALL
        // and not two.
        for (const std::string& extra : env)
            replaced = replaced || extra.substr(0, extra.find('=')) == name;
        if (!replaced)
            vars.push_back(var);
    }
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // The actions run in this order: output is on the file before error is made a copy of it. The
    // other way round, errors would go to this process's own output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    child.startedMono = MonoNs();
    pid_t pid = -1;
    // The result is the error number itself, not -1 with errno; on failure child.pid keeps its -1.
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data()) == 0)
        child.pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

int Wait(const Child& child, rusage* usage) {
    // wait4 would take -1 as any child and 0 as any of the process group, and so could reap a
    // different one.
    if (child.pid <= 0)
        return -1;
    int status = 0;
    rusage used{};
    while (wait4(child.pid, &status, 0, &used) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (usage != nullptr)
        *usage = used;
    // The raw wait status, not the exit code: a child that exits with 1 gives 256, to be read with
    // WEXITSTATUS.
    return status;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string MakeTempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so `pattern` then holds the real path. An empty string
    // means that no directory was made.
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

long ResidentKiB() {
    return StatusField("VmRSS:");
}

long PeakResidentKiB() {
    return StatusField("VmHWM:");
}

bool BenchFamily::EnterSilentNamespace(std::string& why) const {
    // The namespace has to come first, or the settings would be written to the one the program
    // started in. Each step runs only if the former succeeded. "0 0" lets group 0 open ICMP
    // datagram sockets, and this IPv4 setting governs IPv6 ones too.
    return test::EnterNetworkNamespace(why) &&
           test::WriteIpv4Sysctl("ping_group_range", "0 0", why) &&
           (v6 ? test::WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why)
               : test::WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why));
}

double CpuMs(const rusage& use) {
    return use.ru_utime.tv_sec * 1e3 + use.ru_utime.tv_usec / 1e3 + use.ru_stime.tv_sec * 1e3 +
           use.ru_stime.tv_usec / 1e3;
}

} // namespace tarvelo::bench
