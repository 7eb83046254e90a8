#pragma once

#include "display_output.h"
#include "headless_monitor.h"
#include "monitor_config.h"

#include "core/ping_record.h"
#include "support/deadlines.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace tarvelo {

class DiagnosisHub;
class DestinationDiagnosis;

// How the tests of a set keep their files and lines.
struct MonitorSetFiles {
    // Each destination's log is in this folder, named by LogFileNameFor.
    QString logDir;
    bool append = false;
    // One record for every destination (none when empty).
    QString recordPath;
    // Display lines: none at all when quiet; otherwise each led by its
    // destination when nameLines.
    bool quiet = false;
    bool nameLines = true;
    // -4 / -6 for every destination.
    AddressFamily family = AddressFamily::Any;
};

// Several destinations watched at once, each by a test of its own under the
// same rules as one alone (HeadlessMonitor, with its own log), all on this
// thread. They share one record. A new configuration stops the destinations
// it no longer has, starts the new ones, restarts those whose settings
// changed and leaves the others running without a missed tick.
class MonitorSet : public QObject {
public:
    // A ping engine for one more destination; null with the reason in `why`
    // when the system has none to give.
    using EngineSource =
        std::function<std::unique_ptr<TICMP>(const TargetConfig& target, QString& why)>;
    // Whoever else follows a destination's test (its metrics); called when the
    // destination starts, and the observer is destroyed when it stops.
    using ObserverSource = std::function<std::unique_ptr<MonitorObserver>(const TargetConfig&)>;

    MonitorSet(const MonitorSetFiles& files, EngineSource engines, Clock& clock, std::FILE* out,
               std::FILE* err, ObserverSource observers = {}, HostLookup lookup = {});
    ~MonitorSet() override;

    // Opens the record, then starts every destination. False, after a line on
    // the error stream, when the record or a log could not be opened or an
    // engine was refused; the tests that had started are stopped again.
    bool Start(const std::vector<TargetConfig>& targets);
    // Goes over to `targets` as ReloadPlan says. A destination that cannot
    // start is said on the error stream and left out; false then.
    bool Apply(const std::vector<TargetConfig>& targets);
    // Ends every test with its summary, then closes the record.
    void Stop();
    // Where the destinations that ask for it (TargetConfig::diagnose) get
    // their verdicts from; its lines go into the set's record. Set before
    // Start; it must outlive the set's tests.
    void SetDiagnosis(DiagnosisHub* hub);

    size_t Size() const { return Running.size(); }
    // The test of a destination; null when it is not watched.
    HeadlessMonitor* Find(const QString& destination);
    const std::vector<TargetConfig>& Targets() const { return Current; }
    // The display and error streams its tests write to.
    std::shared_ptr<DisplayStreams> SharedStreams() const { return Streams; }

private:
    class RecordWriter;
    class RecordObserver;
    struct Watched {
        std::unique_ptr<RecordObserver> record;
        std::unique_ptr<MonitorObserver> observer;
        std::unique_ptr<HeadlessMonitor> monitor;
        std::unique_ptr<DestinationDiagnosis> diagnosis;
        // Holds the first tick back while the destinations' ticks are
        // staggered.
        std::unique_ptr<DeadlineTimer> firstTick;
    };

    // `append`: whatever MonitorSetFiles says, a test started by a reload
    // appends to its log, so that the summary of the test before it stays.
    bool StartOne(const TargetConfig& target, Watched& watched, bool append);
    void StopOne(Watched& watched);
    void Say(const QString& text);

    // Every test's ticks and time-outs, on one timer of this thread; before
    // the tests, which it outlives.
    DeadlineScheduler Deadlines;
    MonitorSetFiles Files;
    EngineSource Engines;
    Clock& TheClock;
    std::shared_ptr<DisplayStreams> Streams;
    ObserverSource Observers;
    HostLookup Lookup;
    std::unique_ptr<RecordWriter> Record;
    DiagnosisHub* Diagnosis = nullptr;
    std::vector<TargetConfig> Current;
    std::vector<Watched> Running; // in the order of Current
};

} // namespace tarvelo
