#pragma once

#include "display_output.h"
#include "headless_monitor.h"

#include "core/evidence/hop_search.h"
#include "core/evidence/path_watch.h"
#include "core/evidence/sleep_watch.h"
#include "core/monitor_observer.h"
#include "core/ping_record.h"
#include "verdict/outage_judge.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QSocketNotifier;

namespace tarvelo {

class DestinationDiagnosis;

// What the diagnosis of a destination tells the metrics.
class DiagnosisMetrics {
public:
    virtual ~DiagnosisMetrics() = default;
    // An outage ended with its final verdict.
    virtual void OutageJudged(Verdict /*verdict*/) {}
    // A hop of the destination's path (its gateway, or the provider's first
    // hop) answers or not; an empty address: that hop is no longer watched.
    virtual void PathUp(ProbeRole /*role*/, const QString& /*address*/, bool /*up*/) {}
};

// Where outages are, for every destination of one monitor (--diagnose): one
// routing socket that tells of changes to links, addresses and routes, the
// machine's sleeps read from the clocks at every tick of any destination, and
// the lines all of it adds to the record, in the order it happened.
class DiagnosisHub : public QObject {
public:
    // Writes a line into the record (nothing where there is none); `sync`
    // forces it to disk.
    using RecordSink = std::function<void(const RecordLine& line, bool sync)>;
    // An ICMP engine for one more probe; null with the reason when the system
    // has none to give.
    using EngineSource = std::function<std::unique_ptr<TICMP>(QString& why)>;

    // `paths`: the routing socket (none: every path reads as unknown).
    // `streams`: the display, where the verdicts are said (not when quiet).
    DiagnosisHub(Clock& clock, std::unique_ptr<PathWatch> paths, EngineSource engines,
                 std::shared_ptr<DisplayStreams> streams, bool quiet);
    ~DiagnosisHub() override;

    // Where the lines go; set before the first destination starts.
    void SetRecordSink(RecordSink sink) { Record = std::move(sink); }
    // Called with the length of each sleep found.
    void SetSleepCounter(std::function<void(int64_t ms)> counter) { Slept = std::move(counter); }

    // Follows `monitor`'s test of `destination`: call before the test starts,
    // after the observers that write the record; the monitor must go first
    // (its core refers to the diagnosis). Null with the reason when its
    // probes cannot have an engine.
    std::unique_ptr<DestinationDiagnosis> Attach(HeadlessMonitor& monitor,
                                                 const QString& destination, int32_t timeoutMs,
                                                 DiagnosisMetrics* metrics, QString& why);

private:
    friend class DestinationDiagnosis;
    void Forget(DestinationDiagnosis* diagnosis);
    // At every tick of any destination: a sleep found since the last tick is
    // written once and told to every destination.
    void CheckSleep();
    void PathsChanged();
    void Write(const RecordLine& line, bool sync) {
        if (Record)
            Record(line, sync);
    }
    void Say(const QString& line);

    Clock& TheClock;
    std::unique_ptr<PathWatch> Paths;
    QSocketNotifier* PathNotifier = nullptr;
    EngineSource Engines;
    std::shared_ptr<DisplayStreams> Streams;
    bool Quiet = false;
    RecordSink Record;
    std::function<void(int64_t)> Slept;
    SleepWatch Sleeps;
    std::vector<DestinationDiagnosis*> Destinations;
};

// The evidence about one destination's path and the verdicts of its outages:
// its gateway pinged at each of its ticks, the provider's first hop searched
// for and then watched with requests that expire there, the path read again
// whenever the routing socket tells of a change, and all of it with the
// destination's own outcomes and the machine's sleeps handed to an
// OutageJudge. The probes have no log; the destination's log is left as it is.
class DestinationDiagnosis final : public MonitorObserver {
public:
    DestinationDiagnosis(DiagnosisHub& hub, HeadlessMonitor& monitor, const QString& destination,
                         int32_t timeoutMs, std::unique_ptr<TICMP> gatewayEngine,
                         std::unique_ptr<TICMP> hopEngine, DiagnosisMetrics* metrics);
    ~DestinationDiagnosis() override;

    void TestStarted(const QString& destination, const QDateTime& startUtc) override;
    void PingCounted(const PingOutcome& outcome) override;
    void TestStopped() override;

    const OutageJudge& Judge() const { return TheJudge; }

private:
    friend class DiagnosisHub;

    // A probe of one role: its own component, and its count.
    struct Probe {
        ProbeRole role = ProbeRole::Gateway;
        std::unique_ptr<TPing> ping;
        QString address; // the hop probed
        int32_t sequence = 0;
        QDateTime tickUtc;
        bool searching = false; // the request is a step of the hop search
    };

    void Tick();
    void StartProbe(Probe& probe, const QString& target, int ttl, bool search);
    void ProbeDone(Probe& probe);
    void ReadPath();
    void StartHopSearch();
    void HopSearchStep();
    void HopSearchEnded();
    void Judged(const std::optional<VerdictEvent>& event, const ClockReading& at);
    QString VerdictLine(const VerdictEvent& event) const;
    void Slept(const Sleep& sleep);

    DiagnosisHub& Hub;
    HeadlessMonitor& Monitor;
    QString Destination;
    int32_t ProbeTimeoutMs;
    DiagnosisMetrics* Metrics;
    std::function<void(QObject*)> DestinationTick;
    TPing::TPingReply DestinationReply;
    TPing::TPingDone DestinationDone;
    bool Running = false;

    OutageJudge TheJudge;
    // The address the destination's pings go to; empty until known.
    QString Address;
    LocalPathReading Path;
    bool PathRead = false;
    Probe Gateway;
    Probe Hop;
    HopSearch Search;
    std::optional<HopSearch::Hop> FoundHop;
    bool HopSearched = false;
    int64_t HopSearchedAtMs = 0;
};

} // namespace tarvelo
