#pragma once

#include "core/monitor_core.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <map>
#include <memory>

namespace tarvelo {

struct DisplayStreams;

// What tarvelo-monitor is asked to do, as its command line says it.
struct HeadlessOptions {
    // The destination of a test; on the command line, the first of them.
    QString destination;
    // Every destination the command line gives, in its order.
    QStringList destinations;
    // With --log-dir: one log per destination in this folder.
    QString logDir;
    // With --config: the file the destinations and settings come from.
    QString configPath;
    // Display lines: none when quiet; each led by this text (the destination,
    // when several are watched).
    bool quiet = false;
    QString linePrefix;
    // --diagnose: each outage also gets a verdict saying where it is.
    bool diagnose = false;
    QString delayText = QStringLiteral("5");
    QString timeoutText = QStringLiteral("3");
    uint32_t intervalMs = 5000;
    int32_t timeoutMs = 3000;
    QString logPath;
    bool append = false;
    QString recordPath;
    QString metricsAddress;
    // -4 / -6: the destination's family, as ping's options of those names.
    AddressFamily family = AddressFamily::Any;
};

// Reads the command line (without the program's name). The delay and the
// time-out go through the same conversions and refusals as the window's
// fields. Returns 0 to run, otherwise the exit status: 0 after --help or
// --version (their text in `out`), 2 for a command line that is refused (one
// line in `error`).
enum class CommandLine { Run, Done, Refused };
CommandLine ParseHeadlessCommandLine(const QStringList& arguments, HeadlessOptions& options,
                                     QString& out, QString& error);

// One test from Start to Stop without a window: the monitoring core with a
// timer and a ping component of its own, the display lines written to a
// stream (standard output), messages to another (standard error).
class HeadlessMonitor : public QObject {
public:
    // `engine`: the ICMP engine to ping with; `lookup`: the name lookup (the
    // system's when empty).
    HeadlessMonitor(const HeadlessOptions& options, std::unique_ptr<TICMP> engine, Clock& clock,
                    std::FILE* out, std::FILE* err, HostLookup lookup = {});
    // The same, writing through streams that other tests share.
    HeadlessMonitor(const HeadlessOptions& options, std::unique_ptr<TICMP> engine, Clock& clock,
                    std::shared_ptr<DisplayStreams> streams, HostLookup lookup = {});
    ~HeadlessMonitor() override;

    // Opens the record and the log and starts pinging; false (after a line
    // on the error stream) when a file could not be opened.
    bool Start();
    // Ends the test: a ping still waiting is cut short; the summary is
    // written and the files are closed.
    void Stop();

    MonitorCore& Core() { return *Monitor; }
    TPing& Ping() { return *PingComponent; }
    TTimer& Timer() { return *PingTimer; }
    // The result fields as the log quotes them.
    QString Field(ResultField field) const;

private:
    class StreamView;

    HeadlessOptions Options;
    std::unique_ptr<StreamView> View;
    TPing* PingComponent = nullptr;
    TTimer* PingTimer = nullptr;
    std::unique_ptr<MonitorCore> Monitor;
};

} // namespace tarvelo
