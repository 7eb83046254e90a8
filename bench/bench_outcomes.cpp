// Echo outcomes pushed through the real main window: the window as the
// program builds it (offscreen), a test started with its log in a temporary
// folder, and then one timer tick after another, each answered by the next
// scripted outcome. The real program returns to its event loop after every
// tick and repaints then; here a turn of the event loop follows every
// --events-every ticks (1: as the program does). The clock is a stand-in moved
// a second per tick; the window's own timer is switched off so that only these
// ticks happen.
//
// The outcomes repeat every 1,000 ticks: replies of 1 to 23 ms, a single
// time-out every 100 ticks, a host-unreachable error, and an outage of five
// time-outs (declared, then reconnected, with its log lines).
//
//     bench_outcomes --outcomes N [--warmup W] [--events-every E]
//                    [--checkpoints 10000,100000,...] [--out FILE] [--case NAME]
//
// The W warm-up outcomes (a repaint every 100) come first and do not count:
// 10,000 fill the display to its cap of 30,000 lines. At each checkpoint and
// after the N outcomes: resident memory now and at its peak, the heap in use,
// the display's line count, and the time per outcome. Under
//
//     valgrind --tool=callgrind --instr-atstart=no bench_outcomes ...
//
// only the N outcomes are instrumented, so the total is their instructions.

#include "bench_util.h"

#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "window/mainform.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <malloc.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include <sstream>

using namespace tarvelo;
using namespace tarvelo::bench;
using tarvelo::test::EchoOutcome;

namespace {

EchoOutcome Outcome(long i) {
    const long phase = i % 1000;
    if (phase >= 500 && phase < 505)
        return EchoOutcome::TimedOut();
    if (phase == 700)
        return EchoOutcome::Error(IP_DEST_HOST_UNREACHABLE, 0x0900007F); // 127.0.0.9
    if (i % 100 == 37)
        return EchoOutcome::TimedOut();
    return EchoOutcome::Reply(static_cast<uint32_t>(i % 23 + 1));
}

// One tick per outcome, with a turn of the event loop after every
// `eventsEvery` ticks (0: never).
void Push(TMainForm& form, test::ScriptedEchoService& echo, test::FakeClock& clock, long from,
          long to, long eventsEvery) {
    for (long i = from; i < to; ++i) {
        echo.script.push_back(Outcome(i));
        clock.Advance(1000);
        form.Timer1Timer(form.Timer1);
        if (eventsEvery > 0 && (i + 1) % eventsEvery == 0)
            QCoreApplication::processEvents();
    }
}

// The outcomes that count: the only ones callgrind instruments (run it with
// --instr-atstart=no).
__attribute__((noinline)) void PushOutcomes(TMainForm& form, test::ScriptedEchoService& echo,
                                            test::FakeClock& clock, long from, long to,
                                            long eventsEvery) {
#ifdef CALLGRIND_START_INSTRUMENTATION
    CALLGRIND_START_INSTRUMENTATION;
#endif
    Push(form, echo, clock, from, to, eventsEvery);
#ifdef CALLGRIND_STOP_INSTRUMENTATION
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

} // namespace

int main(int argc, char** argv) {
    const Args args(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Figures figures(args.Get("out"), "");
    const std::string kase = args.Get("case", "memory");
    const long outcomes = args.GetInt("outcomes", 100000);
    const long warmup = args.GetInt("warmup", 0);
    const long eventsEvery = args.GetInt("events-every", 1);
    std::vector<long> checkpoints;
    std::istringstream list(args.Get("checkpoints", ""));
    for (std::string item; std::getline(list, item, ',');)
        checkpoints.push_back(std::stol(item));
    checkpoints.push_back(outcomes);

    test::FakeClock clock;
    test::RecordingMessages messages;
    test::ScriptedEchoService* echo = nullptr;
    TMainFormServices services;
    services.clock = &clock;
    services.messages = &messages;
    services.engine = [&echo] {
        auto service = std::make_unique<test::ScriptedEchoService>();
        echo = service.get();
        return std::make_unique<TICMP>(std::move(service));
    };
    services.openEditor = [](const QString&, std::function<void(bool)> done) {
        done(true);
    };
    QTemporaryDir dir;
    TMainForm form(services);
    form.show();
    form.LogFileName->setText(dir.filePath(QStringLiteral("outcomes.TXT")));
    form.SecondDelay->setText(QStringLiteral("1"));
    form.StartStopClick(form.StartStop);
    form.Timer1->SetEnabled(false);
    QCoreApplication::processEvents();

    // Outcomes that do not count (a display filled to its cap first), with
    // a repaint every 100.
    Push(form, *echo, clock, 0, warmup, 100);
    QCoreApplication::processEvents();

    figures.Put("memory", kase, "tarvelo", "rss_before_kib", ResidentKiB(), "KiB");
    long done = 0;
    const int64_t started = MonoNs();
    for (long checkpoint : checkpoints) {
        if (checkpoint <= done || checkpoint > outcomes)
            continue;
        PushOutcomes(form, *echo, clock, warmup + done, warmup + checkpoint, eventsEvery);
        done = checkpoint;
        const std::string at = std::to_string(done);
        figures.Put("memory", kase, "tarvelo", "rss_kib@" + at, ResidentKiB(), "KiB");
        figures.Put("memory", kase, "tarvelo", "peak_rss_kib@" + at, PeakResidentKiB(), "KiB");
        figures.Put("memory", kase, "tarvelo", "heap_kib@" + at,
                    static_cast<double>(mallinfo2().uordblks) / 1024.0, "KiB");
        figures.Put("memory", kase, "tarvelo", "display_lines@" + at,
                    form.DisplayMemo->document()->blockCount(), "lines");
        figures.Put("memory", kase, "tarvelo", "us_per_outcome@" + at,
                    static_cast<double>(MonoNs() - started) / 1e3 / static_cast<double>(done),
                    "us");
    }
    form.StartStopClick(form.StartStop);
    figures.Put("memory", kase, "tarvelo", "attempts", form.GetPingCount(), "");
    figures.Put("memory", kase, "tarvelo", "failures", form.GetFailCount(), "");
    figures.Put("memory", kase, "tarvelo", "messages", messages.Shown.size(), "");
    return 0;
}
