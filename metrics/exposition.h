#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tarvelo {

// Labels a destination's series carry besides `destination`, in order: its
// name and the labels a configuration gives it (checked names).
using MetricLabels = std::vector<std::pair<QString, QString>>;

// The running figures of one test and their text in the Prometheus text
// exposition format (version 0.0.4). Every series carries the test's
// destination as its `destination` label, followed by any labels given.
//
// Until TestStarted the text holds only the HELP and TYPE lines: no test, no
// series. TestStarted sets every counter to 0 and `tarvelo_up` to 1; a later
// TestStarted begins a new test (Prometheus sees the counters reset).
//
// `tarvelo_ping_failures_total` always has a series for the commonest causes
// (11002 network unreachable, 11003 host unreachable, 11010 time-out, 11018 a
// name that did not resolve), at 0 until they occur, so that a rate over them
// exists from the start of the test; any other code gets its series with its
// first failure.
//
// Every figure changes only through the calls below, which the monitor makes
// on its own thread in the same turn of its event loop as the display and the
// log change, so a scrape (served on that thread too) never sees one without
// the other.
class TestMetrics {
public:
    explicit TestMetrics(const QString& destination, const MetricLabels& labels = {});

    const QString& Destination() const { return DestinationText; }

    void TestStarted(const QDateTime& startUtc);
    // One counted attempt: a reply with its round-trip time in microseconds
    // (a negative time counts as 0), or a failure with the engine's status code.
    // Ignored before TestStarted.
    void PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds);
    // The third failure in a row: `tarvelo_up` becomes 0, one more outage.
    void OutageDeclared();
    // The first reply after an outage: `tarvelo_up` 1 again, and the outage's
    // length (as the log adds it to the total down time) counted, to the
    // microsecond. A negative or non-finite length counts as 0.
    void Reconnected(double downSeconds);

    // ---- --diagnose: each outage gets a verdict.
    // From now on this test's outages are counted when they end, by their
    // final verdict (tarvelo_outages_total{verdict="..."}, every verdict
    // there from the start), and the length of one whose verdict is
    // "asleep" is not down time.
    void Diagnosed();
    bool IsDiagnosed() const { return Diagnosing; }
    // The outage that Reconnected ended has its final verdict (by its name).
    void OutageJudged(const QByteArray& verdict);
    // A hop of the path ("gateway", "provider_hop") at `address` answers or
    // not (tarvelo_path_up); an empty address: the role has no hop now.
    void PathUp(const QByteArray& role, const QString& address, bool up);

    // This test's figures alone, as the whole page.
    QByteArray Exposition() const;

    // The metrics, in the order of the page.
    enum class Family {
        Up,
        Attempts,
        Responses,
        Failures,
        Outages,
        DownSeconds,
        Rtt,
        StartTime,
        PathUp
    };
    static constexpr std::array<Family, 9> Families = {
        Family::Up,          Family::Attempts, Family::Responses, Family::Failures, Family::Outages,
        Family::DownSeconds, Family::Rtt,      Family::StartTime, Family::PathUp};
    // One metric's HELP and TYPE lines.
    static void AppendHeader(Family family, QByteArray& out);
    // This test's series of one metric (none before TestStarted).
    void AppendSamples(Family family, QByteArray& out) const;

    // Upper bounds of the round-trip histogram's buckets in microseconds, from
    // loopback (tens of microseconds) through local networks (below a
    // millisecond) and wide-area links (tens to hundreds of milliseconds) to
    // satellite and congested mobile links (seconds); a "+Inf" bucket follows.
    static constexpr std::array<int64_t, 16> RttBucketBoundsUs = {
        100,   250,    500,    1000,   2500,    5000,    10000,   25000,
        50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000};

    // The failure codes that have a series from the start of a test.
    static constexpr std::array<uint32_t, 4> PredeclaredFailureCodes = {11002, 11003, 11010, 11018};

private:
    QString DestinationText;
    QByteArray DestinationLabel; // destination="...",... with the values escaped
    bool Started = false;
    int64_t StartUs = 0; // Unix time
    bool Up = true;
    uint64_t Attempts = 0;
    uint64_t Responses = 0;
    uint64_t Outages = 0;
    std::map<uint32_t, uint64_t> Failures; // by status code
    int64_t DownUs = 0;
    // Replies per bucket, not cumulative; the last one is above every bound.
    std::array<uint64_t, RttBucketBoundsUs.size() + 1> RttBuckets{};
    int64_t RttSumUs = 0;
    uint64_t RttCount = 0;
    // --diagnose.
    bool Diagnosing = false;
    std::map<QByteArray, uint64_t> OutagesByVerdict;
    int64_t PendingDownUs = 0;                           // the outage just ended, until its verdict
    std::map<QByteArray, std::pair<QString, bool>> Path; // by role: address, up
};

// Whether the configuration file was read, for a monitor that has one: the
// last reload's outcome, and when the file was last read whole.
struct ConfigReloadStatus {
    bool lastSuccessful = true;
    QDateTime lastSuccessUtc;
};

// Several tests' figures as one page: each metric's HELP and TYPE lines once,
// then its series for every test in the order given; then, with `config`,
// tarvelo_config_last_reload_successful and
// tarvelo_config_last_reload_success_timestamp_seconds. With one test and no
// configuration it is that test's Exposition().
// With `asleepUs`, tarvelo_asleep_seconds_total follows: how long the machine
// was suspended while it monitored (--diagnose).
QByteArray Exposition(const std::vector<const TestMetrics*>& tests,
                      const ConfigReloadStatus* config = nullptr,
                      const int64_t* asleepUs = nullptr);

// A label value as the exposition format writes it between its quotes, in
// UTF-8 with backslash, double quote and line feed escaped.
QByteArray EscapedLabelValue(const QString& value);

// A whole number of microseconds as seconds in exact decimal: "0.000123",
// "1.5", "12".
QByteArray SecondsText(int64_t microseconds);

} // namespace tarvelo
