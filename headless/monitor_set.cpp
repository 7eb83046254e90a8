/*
 * Runs one HeadlessMonitor for each target and changes the set when a new list of targets is
 * applied. StartOne builds a monitor, adds its observers and starts it, StopOne takes it down, and
 * Start, Apply and Stop are built on these two. The monitors share the clock, the output streams,
 * the Deadlines scheduler and a single record. Current and Running go in parallel: the same index
 * means the same destination in both, and every change must keep it so. SetDiagnosis has to come
 * before Start, since a hub is attached only while a target is being started.
 */
#include "monitor_set.h"

#include "diagnosis.h"

#include <QDir>

namespace tarvelo {

// The one record of the set: each test's lines as they are counted, forced
// to disk at the same moments as a test's own record would be.
class MonitorSet::RecordWriter {
public:
    bool Open(const QString& path, QString& why) { return File.Open(path, why); }
    bool IsOpen() const { return File.IsOpen(); }
    // `say` is called once, for the first write that fails.
    void Write(const PingOutcome& outcome, const std::function<void(const QString&)>& say) {
        Write(RecordLine::Counted(outcome), say);
    }
    void Write(const RecordLine& line, const std::function<void(const QString&)>& say) {
        // The state is asked of the shared file, not kept by each test, so a full disk gives one
        // message and not one for each destination.
        const bool failedBefore = File.Failed();
        File.Write(line);
        if (!failedBefore && File.Failed())
            say(QStringLiteral("Cannot write to the record file ") + File.Path() +
                QStringLiteral(": ") + File.FailureReason());
    }
    void Sync() { File.Sync(); }
    void Close() { File.Close(); }

private:
    PingRecord File;
};

// Feeds one test's pings into the shared writer. The end of a test only syncs and does not close,
// because other tests may still be writing; MonitorSet::Stop closes the file.
class MonitorSet::RecordObserver final : public MonitorObserver {
public:
    RecordObserver(RecordWriter& writer, std::function<void(const QString&)> say)
        : Writer(writer), Say(std::move(say)) {}
    void TestStarted(const QString&, const QDateTime&) override { Writer.Sync(); }
    void PingCounted(const PingOutcome& outcome) override { Writer.Write(outcome, Say); }
    void OutageDeclared(const QString&, const QString&) override { Writer.Sync(); }
    void Reconnected(const QString&, const QString&, double) override { Writer.Sync(); }
    void TestStopped() override { Writer.Sync(); }

private:
    RecordWriter& Writer;
    std::function<void(const QString&)> Say;
};

// The record is created unopened. Start opens it when a path is given, and IsOpen() then tells the
// rest of the class whether there is a record at all.
MonitorSet::MonitorSet(const MonitorSetFiles& files, EngineSource engines, Clock& clock,
                       std::FILE* out, std::FILE* err, ObserverSource observers, HostLookup lookup)
    : Files(files), Engines(std::move(engines)), TheClock(clock),
      Streams(std::make_shared<DisplayStreams>(out, err)), Observers(std::move(observers)),
      Lookup(std::move(lookup)), Record(std::make_unique<RecordWriter>()) {}

// Stop may have run already: it then finds no tests and a closed record, and does nothing.
MonitorSet::~MonitorSet() {
    Stop();
}

void MonitorSet::Say(const QString& text) {
    Streams->err.Write(QByteArrayLiteral("tarvelo-monitor: ") + text.toLocal8Bit() + '\n');
}

// On false, `watched` holds nothing and the reason for a missing engine or diagnosis has been
// written out, so the caller has nothing to undo for this target.
bool MonitorSet::StartOne(const TargetConfig& target, Watched& watched, bool append) {
    QString why;
    std::unique_ptr<TICMP> engine = Engines(target, why);
    if (!engine) {
        Say(QStringLiteral("cannot watch %1: %2").arg(target.destination, why));
        return false;
    }
    HeadlessOptions options;
    options.destination = target.destination;
    options.delayText = target.delayText;
    options.intervalMs = target.intervalMs;
    options.timeoutText = target.timeoutText;
    options.timeoutMs = target.timeoutMs;
    options.logPath = QDir(Files.logDir).filePath(LogFileNameFor(target.destination));
    options.append = append;
    options.quiet = Files.quiet;
    options.family = Files.family;
    if (Files.nameLines)
        options.linePrefix = target.destination + QStringLiteral(": ");
    watched.monitor =
        std::make_unique<HeadlessMonitor>(options, std::move(engine), TheClock, Streams, Lookup);
    // Set before Start(), so that both timers use the shared scheduler from their first deadline
    // on.
    watched.monitor->Ping().SetScheduler(&Deadlines);
    watched.monitor->Timer().SetScheduler(&Deadlines);
    if (Record->IsOpen()) {
        watched.record =
            std::make_unique<RecordObserver>(*Record, [this](const QString& text) { Say(text); });
        watched.monitor->Core().AddObserver(watched.record.get());
    }
    // There may be no source of observers, and a source may return null for a target; either way
    // the test runs without one.
    if (Observers) {
        watched.observer = Observers(target);
        if (watched.observer)
            watched.monitor->Core().AddObserver(watched.observer.get());
    }
    if (Diagnosis && target.diagnose) {
        // After the record's observer: its lines follow the ping they come from.
        QString why;
        // The cast gives null when there is no observer or when it does not take verdicts; a
        // MetricsObserver does.
        watched.diagnosis =
            Diagnosis->Attach(*watched.monitor, target.destination, target.timeoutMs,
                              dynamic_cast<DiagnosisMetrics*>(watched.observer.get()), why);
        if (!watched.diagnosis) {
            Say(QStringLiteral("cannot tell where %1's outages are: %2")
                    .arg(target.destination, why));
            StopOne(watched);
            return false;
        }
    }
    if (!watched.monitor->Start()) {
        StopOne(watched);
        return false;
    }
    return true;
}

// Affects only targets started afterwards. The sink captures this set, so the hub must not call it
// once the set is destroyed.
void MonitorSet::SetDiagnosis(DiagnosisHub* hub) {
    Diagnosis = hub;
    if (hub)
        hub->SetRecordSink([this](const RecordLine& line, bool sync) {
            // The record is optional, and Stop closes it while the hub still holds the sink.
            if (!Record->IsOpen())
                return;
            Record->Write(line, [this](const QString& text) { Say(text); });
            if (sync)
                Record->Sync();
        });
}

// Works on a partly built or empty Watched too, which the failure paths of StartOne rely on.
// Stop() is called only while the log is open, that is, not for a monitor that never got that far.
void MonitorSet::StopOne(Watched& watched) {
    if (watched.monitor && watched.monitor->Core().LogOpen())
        watched.monitor->Stop();
    // Its callback holds a bare pointer to the monitor, so it has to go first.
    watched.firstTick.reset();
    // The monitor first: its core refers to the observers.
    watched.monitor.reset();
    watched.diagnosis.reset();
    watched.observer.reset();
    watched.record.reset();
}

// All or nothing: if the record or one target fails, the tests already started are ended again and
// nothing stays running.
bool MonitorSet::Start(const std::vector<TargetConfig>& targets) {
    if (!Files.recordPath.isEmpty()) {
        QString why;
        if (!Record->Open(Files.recordPath, why)) {
            Say(QStringLiteral("Unable to open the record file ") + Files.recordPath +
                QStringLiteral(": ") + why + QStringLiteral("."));
            return false;
        }
    }
    for (const TargetConfig& target : targets) {
        Watched watched;
        if (!StartOne(target, watched, Files.append)) {
            Stop();
            return false;
        }
        Current.push_back(target);
        Running.push_back(std::move(watched));
    }
    // Staggered: the i-th of n destinations has its first tick i/n of its
    // delay later than it would alone, so that many destinations with the
    // same delay do not all ping in one burst. The first one (and a single
    // destination) keeps its timing exactly.
    const size_t n = Running.size();
    for (size_t i = 1; i < n; ++i) {
        // Points to the monitor itself, which stays where it is when its Watched is moved within
        // or between vectors, as Apply does.
        HeadlessMonitor* monitor = Running[i].monitor.get();
        // Four destinations with a delay of 5000 ms get offsets 0, 1250, 2500 and 3750. The
        // product is taken in 64 bits, since a long delay times the index can exceed 32.
        const auto offset = static_cast<int>(uint64_t{Current[i].intervalMs} * i / n);
        if (offset == 0)
            continue;
        monitor->Timer().SetEnabled(false);
        Running[i].firstTick = std::make_unique<DeadlineTimer>([monitor] {
            // The test may have ended during the wait; its timer must then stay off.
            if (monitor->Core().LogOpen())
                monitor->Timer().SetEnabled(true);
        });
        Running[i].firstTick->SetScheduler(&Deadlines);
        Running[i].firstTick->Start(offset);
    }
    return true;
}

// Unlike Start, one target that fails does not end the others: the result is false but the rest
// run. Newly started tests are not staggered, and the record stays as Start left it.
bool MonitorSet::Apply(const std::vector<TargetConfig>& targets) {
    const ReloadPlan plan = PlanReload(Current, targets);
    std::vector<Watched> before = std::move(Running);
    Running.clear();
    // Sized at once so that tests can be put at their index in the new list in any order; slots
    // stay empty until filled.
    Running.resize(targets.size());
    std::vector<bool> started(targets.size(), false);
    // Unchanged destinations move over untouched: their timers run on.
    for (const auto& [from, to] : plan.keep) {
        Running[to] = std::move(before[from]);
        started[to] = true;
    }
    // All stops come before any start: a restarted destination uses the same log file, which the
    // old monitor must have let go of.
    for (const size_t from : plan.stop)
        StopOne(before[from]);
    for (const auto& change : plan.restart)
        StopOne(before[change.first]);
    bool all = true;
    for (size_t to = 0; to < targets.size(); ++to) {
        if (started[to])
            continue;
        // Appends whatever Files.append says, so that a restart on reload does not wipe the log
        // written so far.
        started[to] = StartOne(targets[to], Running[to], true);
        all = all && started[to];
    }
    // Only what runs is current: a destination that could not start is
    // tried again at the next reload.
    Current.clear();
    // Closes the gaps left by failed targets in both lists alike: of a, b, c with b failing, a and
    // c end at indexes 0 and 1.
    std::vector<Watched> running;
    for (size_t to = 0; to < targets.size(); ++to) {
        if (!started[to])
            continue;
        Current.push_back(targets[to]);
        running.push_back(std::move(Running[to]));
    }
    Running = std::move(running);
    return all;
}

// The tests end before the record closes, because their last lines and syncs still go to it.
void MonitorSet::Stop() {
    for (Watched& watched : Running)
        StopOne(watched);
    Running.clear();
    Current.clear();
    if (Record->IsOpen())
        Record->Close();
}

// Ignores case, as PlanReload does. The pointer is good only until Apply or Stop ends that test;
// null means the destination is not running.
HeadlessMonitor* MonitorSet::Find(const QString& destination) {
    for (size_t i = 0; i < Current.size(); ++i)
        if (Current[i].destination.compare(destination, Qt::CaseInsensitive) == 0)
            return Running[i].monitor.get();
    return nullptr;
}

} // namespace tarvelo
