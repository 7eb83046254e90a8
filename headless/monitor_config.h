#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

namespace tarvelo {

// One destination of a configuration file, with the defaults applied.
struct TargetConfig {
    QString destination;
    // The "name" label of its metrics; empty when not given.
    QString name;
    // The delay and the time-out as written (or the defaults' texts), and what
    // they mean after the same conversions as the window's fields.
    QString delayText = QStringLiteral("5");
    uint32_t intervalMs = 5000;
    QString timeoutText = QStringLiteral("3");
    int32_t timeoutMs = 3000;
    // Extra labels of its metrics, sorted by name.
    std::vector<std::pair<QString, QString>> labels;
    // Whether its outages get a verdict (its gateway and the provider's first
    // hop probed, its path and the machine's sleeps watched).
    bool diagnose = false;

    // Same test settings: a destination whose settings did not change keeps
    // its test running across a reload.
    bool operator==(const TargetConfig& other) const;
    bool operator!=(const TargetConfig& other) const { return !(*this == other); }
};

// What a configuration file asks tarvelo-monitor to do. Every field is
// checked: a MonitorConfig that loaded is one the monitor can run.
struct MonitorConfig {
    QString logDir;
    QString recordPath;
    QString metricsAddress;
    std::vector<TargetConfig> targets;
};

// Reads a configuration file (YAML):
//
//     defaults: {delay: 5, timeout: 3}
//     log_dir: /var/lib/tarvelo-monitor
//     record: /var/lib/tarvelo-monitor/pings.csv
//     metrics: 127.0.0.1:9488
//     diagnose: true                # every target; a target may say otherwise
//     targets:
//       - destination: 192.168.1.1
//         name: router
//         delay: 1
//         labels: {site: home}
//         diagnose: false
//
// False when the file cannot be read or is refused: `error` then holds one
// line, "FILE:LINE:COLUMN: what is wrong" where the file shows the place.
bool LoadMonitorConfig(const QString& path, MonitorConfig& config, QString& error);
// The same for text already read; `fileName` names it in the error.
bool ParseMonitorConfig(const QByteArray& text, const QString& fileName, MonitorConfig& config,
                        QString& error);

// What a reload does, destination by destination: the destinations of the
// file read before and of the one read now, compared by destination (as DNS
// compares names, without regard to case) and then by settings. Indexes are
// into the two lists, each in the order of its file.
struct ReloadPlan {
    std::vector<size_t> stop;                       // gone: its test ends with its summary
    std::vector<size_t> start;                      // new: its test starts
    std::vector<std::pair<size_t, size_t>> restart; // settings changed: ends, starts again
    std::vector<std::pair<size_t, size_t>> keep;    // unchanged: its test runs on, no tick missed
};
ReloadPlan PlanReload(const std::vector<TargetConfig>& before,
                      const std::vector<TargetConfig>& now);

// The file name of a destination's log inside the log folder: the destination
// with every character other than a letter, a digit, '.', '-' or '_' replaced
// by '_', a leading '.' replaced by '_' too, and ".log" added. It never holds
// a '/', a control character or a leading dot.
QString LogFileNameFor(const QString& destination);

// A Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not starting with "__").
bool IsValidLabelName(const QString& name);

} // namespace tarvelo
