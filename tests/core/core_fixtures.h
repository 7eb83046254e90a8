/*
 * Lets a test run a monitor round by round: a scripted Tick moves the fake clock, queues one
 * outcome and calls the core directly, and the effects are read back from memory, captured output
 * or the log file. CoreFixture puts engine, ping, timer and core together itself, while
 * HeadlessFixture hands an engine to HeadlessMonitor, and only on first use, so that options can
 * be set before. Both keep a plain pointer to the scripted service, which the engine owns; it
 * stays null when an EngineFactory supplies the engine, and the scripted Tick must not be used
 * then.
 */
#pragma once

// The monitoring core on its own and the headless monitor, each on a
// scripted ICMP facility and a hand-moved clock, logging into a fresh
// temporary folder: the same handles as the window's FormFixture (StartStop,
// Tick, Log, clock, echo), so that the scenario table runs on all three.

#include "core/monitor_core.h"
#include "fakes/fake_clock.h"
#include "fakes/scripted_echo.h"
#include "headless/headless_monitor.h"
#include "tests/common/files.h"

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include <cstdio>
#include <map>
#include <memory>

namespace tarvelo::test {

// The window's controls as plain memory.
class MemoryView final : public MonitorView {
public:
    // FieldText and Parameter read with at(), which throws for a missing key, so the entries have
    // to exist before the core asks for them. LogFileName is left out here; CoreFixture adds it
    // once its folder is known.
    MemoryView() {
        for (const ResultField field :
             {ResultField::PacketLoss, ResultField::Disconnects, ResultField::TotalDownTime,
              ResultField::LongestDownTime, ResultField::AverageResponse})
            Fields[field] = QStringLiteral("0");
        Fields[ResultField::LastFailure] = QStringLiteral("N/A");
        Fields[ResultField::LastReconnect] = QStringLiteral("N/A");
        Parameters[ParameterField::Destination] = QStringLiteral("127.0.0.1");
        // Delay and timeout are in seconds here; CoreFixture gives the timer and the ping the same
        // values as 5000 and 3000 ms.
        Parameters[ParameterField::Delay] = QStringLiteral("5");
        Parameters[ParameterField::Timeout] = QStringLiteral("3");
    }
    void AppendLine(const QString& line) override { Lines << line; }
    void ClearDisplay() override { Lines.clear(); }
    void SetField(ResultField field, const QString& text) override { Fields[field] = text; }
    QString FieldText(ResultField field) const override { return Fields.at(field); }
    QString Parameter(ParameterField field) const override { return Parameters.at(field); }
    bool AppendToLog() const override { return Append; }
    void ShowMessage(const QString& text) override { Messages << text; }
    void TestStarted(const QString& startText) override { StartText = startText; }
    void ReportProblem(const QString& text) override { Problems << text; }

    QStringList Lines;
    std::map<ResultField, QString> Fields;
    std::map<ParameterField, QString> Parameters;
    bool Append = false;
    // ClearDisplay empties only Lines, so messages and problems pile up over several starts of one
    // view.
    QStringList Messages;
    QStringList Problems;
    QString StartText;
};

// A fixed moment, so that times in logs and fields are the same in each run.
inline const QDateTime DefaultStart = QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0));

// Makes the engine when a fixture is to ping through something else than
// the scripted facility (the real one, in a private network namespace).
using EngineFactory = std::function<std::unique_ptr<TICMP>()>;

class CoreFixture {
public:
    explicit CoreFixture(const QDateTime& start = DefaultStart, const EngineFactory& engine = {})
        : clock(start) {
        std::unique_ptr<TICMP> icmp;
        if (engine) {
            icmp = engine();
        } else {
            auto service = std::make_unique<ScriptedEchoService>();
            // Taken before the move below, after which `service` is null and the engine is the
            // owner.
            echo = service.get();
            icmp = std::make_unique<TICMP>(std::move(service));
        }
        ping = std::make_unique<TPing>(nullptr, std::move(icmp));
        ping->SetSize(56);
        ping->SetTimeout(3000);
        ping->SetTTL(64);
        timer = std::make_unique<TTimer>();
        timer->SetEnabled(false);
        timer->SetInterval(5000);
        core = std::make_unique<MonitorCore>(view, *ping, *timer, clock);
        logPath = dir.filePath(QStringLiteral("test log.TXT"));
        view.Parameters[ParameterField::LogFileName] = logPath;
    }
    // The core goes first, while the view, ping, timer and clock it was built with still exist.
    ~CoreFixture() { core.reset(); }

    void SetDestination(const QString& destination) {
        view.Parameters[ParameterField::Destination] = destination;
    }
    // An open log is the sign of a running test, so one call starts and the next stops. When
    // Start() refuses, the timer stays off and the address is not set. On the way out the timer is
    // disabled before the outstanding ping is cut short, and Stop() comes last, when no ping is
    // pending.
    void StartStop() {
        if (!core->LogOpen()) {
            if (core->Start()) {
                ping->SetAddress(view.Parameters[ParameterField::Destination]);
                timer->SetEnabled(true);
            }
            return;
        }
        timer->SetEnabled(false);
        core->CutShortOutstandingPing();
        core->Stop();
    }
    // The order matters: the clock moves first, so the round happens `afterMs` after the previous
    // moment, and the outcome must be queued before the core asks for it. From the default start,
    // a first Tick with the default step runs at 10:00:01.
    void Tick(const EchoOutcome& outcome, int64_t afterMs = 1000) {
        clock.Advance(afterMs);
        echo->script.push_back(outcome);
        core->Tick();
    }
    QByteArray Log() const { return ReadAll(logPath); }
    QStringList DisplayLines() const { return view.Lines; }
    QString Field(ResultField field) const { return view.FieldText(field); }
    const MonitorCore& Core() const { return *core; }
    QStringList Messages() const { return view.Messages; }

    FakeClock clock;
    ScriptedEchoService* echo = nullptr;
    MemoryView view;
    QTemporaryDir dir;
    QString logPath;
    std::unique_ptr<TPing> ping;
    std::unique_ptr<TTimer> timer;
    std::unique_ptr<MonitorCore> core;
};

// The headless monitor; its standard output and error go to files of the
// fixture's folder.
class HeadlessFixture {
public:
    explicit HeadlessFixture(const QDateTime& start = DefaultStart,
                             const EngineFactory& engine = {})
        : clock(start), Engine(engine) {
        options.destination = QStringLiteral("127.0.0.1");
        options.logPath = dir.filePath(QStringLiteral("test log.TXT"));
        logPath = options.logPath;
        // Opened for writing and reading, because Lines() reads back through the same stream the
        // monitor writes to.
        Out = std::fopen(QFile::encodeName(dir.filePath(QStringLiteral("out"))).constData(), "w+");
        Err = std::fopen(QFile::encodeName(dir.filePath(QStringLiteral("err"))).constData(), "w+");
    }
    ~HeadlessFixture() {
        // Destroyed before the streams are closed, since the monitor was given both and may still
        // write to them while it ends.
        monitor.reset();
        std::fclose(Out);
        std::fclose(Err);
    }

    void SetDestination(const QString& destination) { options.destination = destination; }
    // Makes the monitor on the first call and returns the same one afterwards, so a destination
    // must be set before the first StartStop, Tick or Core.
    HeadlessMonitor& Monitor() {
        if (!monitor) {
            std::unique_ptr<TICMP> icmp;
            if (Engine) {
                icmp = Engine();
            } else {
                auto service = std::make_unique<ScriptedEchoService>();
                echo = service.get();
                icmp = std::make_unique<TICMP>(std::move(service));
            }
            monitor = std::make_unique<HeadlessMonitor>(options, std::move(icmp), clock, Out, Err);
        }
        return *monitor;
    }
    void StartStop() {
        if (!Monitor().Core().LogOpen())
            Monitor().Start();
        else
            Monitor().Stop();
    }
    void Tick(const EchoOutcome& outcome, int64_t afterMs = 1000) {
        clock.Advance(afterMs);
        // Called for its side effect: `echo` is null until the monitor has been made.
        Monitor();
        echo->script.push_back(outcome);
        monitor->Core().Tick();
    }
    // A tick without a script: the engine's own facility answers.
    void Tick() {
        // The fake clock is not moved here; a test that wants time to pass advances `clock`
        // itself.
        Monitor();
        monitor->Core().Tick();
    }
    QByteArray Log() const { return ReadAll(logPath); }
    QStringList DisplayLines() const { return Lines(Out); }
    QStringList Messages() const { return Lines(Err); }
    // Needs a monitor made by an earlier call such as StartStop or Tick, as it does not make one.
    QString Field(ResultField field) const { return monitor->Field(field); }
    const MonitorCore& Core() { return Monitor().Core(); }

    FakeClock clock;
    ScriptedEchoService* echo = nullptr;
    HeadlessOptions options;
    QTemporaryDir dir;
    QString logPath;
    std::unique_ptr<HeadlessMonitor> monitor;

private:
    EngineFactory Engine;
    static QStringList Lines(std::FILE* file) {
        // A stream open for both must be flushed or repositioned between writing and reading; this
        // also brings buffered output into the file.
        std::fflush(file);
        std::rewind(file);
        QByteArray bytes;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, static_cast<qsizetype>(n));
        // Back to the end, so that the monitor's next output is appended and the next call again
        // returns everything since the start.
        std::fseek(file, 0, SEEK_END);
        QStringList lines = QString::fromLocal8Bit(bytes).split(QLatin1Char('\n'));
        // Text that ends in a newline splits with an empty last piece: "a\nb\n" gives "a", "b" and
        // "". Dropping it leaves two lines, and an empty file gives an empty list.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    std::FILE* Out = nullptr;
    std::FILE* Err = nullptr;
};

} // namespace tarvelo::test
