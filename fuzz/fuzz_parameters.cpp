// The parameter fields of the real main window, offscreen, on a scripted
// ICMP facility with recorded messages and a hand-moved clock: any sequence
// of texts set into the delay, time-out and destination fields (with their
// typing limit, or without it), Start and Stop, timer ticks with any outcome,
// and the handlers called directly. After each step the delay and time-out in
// force are exactly what the field's text asks for, or unchanged after an
// error box; they never leave their allowed ranges; the Start button follows
// the dots of the destination; no exception leaves a wired handler, and a
// handler called directly throws nothing but EConvertError; and the
// monitoring counters stay consistent.
//
// Input: steps, each one byte (bits 0-2: what; bit 3: lift the field's typing
// limit, or use the menu; bit 4: the text is UTF-16), then for texts a length
// byte and the text, for ticks one outcome byte and two bytes of round-trip
// time.

#include "check.h"
#include "text.h"

#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "support/conversions.h"
#include "support/exception.h"
#include "window/mainform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

QTemporaryDir* Folder = nullptr;

class Input {
public:
    Input(const uint8_t* data, size_t size) : Data(data), Size(size) {}
    bool Empty() const { return At >= Size; }
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    QString Text(bool utf16) {
        const size_t length = std::min<size_t>(Byte(), Size - std::min(At, Size));
        const QString text = TextFromBytes(Data + At, length, utf16);
        At += length;
        return text;
    }

private:
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
};

// What a line edit holds after setText: the text cut to its typing limit.
QString AsTyped(const QLineEdit* field, const QString& text) {
    QLineEdit scratch;
    scratch.setMaxLength(field->maxLength());
    scratch.setText(text);
    return scratch.text();
}

struct Fields {
    uint32_t interval;
    int32_t timeout;
    bool startEnabled;
    QString delayText;
    QString timeoutText;
};

Fields Read(const TMainForm& form) {
    return {form.Timer1->GetInterval(), form.Ping1->GetTimeout(), form.StartStop->isEnabled(),
            form.SecondDelay->text(), form.Timeout->text()};
}

// The delay in force after `typed` replaced the text, and the text shown;
// false when the text is refused with an error box.
bool DelayFor(const QString& typed, uint32_t& interval, QString& shown) {
    int32_t v = 0;
    try {
        v = StrToInt(typed);
    } catch (const EConvertError&) {
        return false;
    }
    if (v < 0 || v > 999)
        return false;
    interval = v == 0 ? 5000 : static_cast<uint32_t>(v) * 1000;
    shown = v == 0 ? QStringLiteral("5") : typed;
    return true;
}

// Likewise for the time-out.
bool TimeoutFor(const QString& typed, int32_t& timeout, QString& shown) {
    shown = typed;
    if (typed.isEmpty()) {
        timeout = 3000;
        shown = QStringLiteral("3");
        return true;
    }
    double seconds = 0.0;
    try {
        seconds = StrToFloat(typed, FormatSettings::Current().DecimalSeparator);
    } catch (const EConvertError&) {
        return false;
    }
    if (seconds == 0.0) {
        if (typed != QStringLiteral(".")) {
            timeout = 3000;
            shown = QStringLiteral("3");
        }
        return true;
    }
    const double ms = std::round(seconds * 1000.0);
    if (!(ms >= 1.0 && ms <= 999000.0))
        return false;
    timeout = static_cast<int32_t>(ms);
    return true;
}

void CheckErrorBox(RecordingMessages& messages, bool expected) {
    const QStringList shown = messages.Take();
    if (expected)
        FUZZ_CHECK(shown.size() == 1 && shown[0].startsWith(QStringLiteral("error: '")));
    else
        FUZZ_CHECK(shown.isEmpty());
}

void SetField(TMainForm& form, RecordingMessages& messages, int which, const QString& text,
              bool lifted) {
    QLineEdit* field = which == 0   ? form.SecondDelay
                       : which == 1 ? form.Timeout
                                    : form.IPDestination;
    if (lifted)
        field->setMaxLength(32767);
    const Fields before = Read(form);
    const QString old = field->text();
    const QString typed = AsTyped(field, text);
    try {
        field->setText(text);
    } catch (...) {
        FUZZ_CHECK(!"an exception left a wired handler");
    }
    const Fields after = Read(form);
    if (typed == old) {
        // No change, no handler.
        FUZZ_CHECK(after.interval == before.interval && after.timeout == before.timeout &&
                   after.startEnabled == before.startEnabled);
        CheckErrorBox(messages, false);
        return;
    }
    if (which == 0) {
        uint32_t interval = before.interval;
        QString shown = typed;
        const bool accepted = DelayFor(typed, interval, shown);
        FUZZ_CHECK(after.interval == interval);
        FUZZ_CHECK(after.delayText == shown);
        FUZZ_CHECK(after.timeout == before.timeout);
        CheckErrorBox(messages, !accepted);
    } else if (which == 1) {
        int32_t timeout = before.timeout;
        QString shown;
        const bool accepted = TimeoutFor(typed, timeout, shown);
        FUZZ_CHECK(after.timeout == timeout);
        FUZZ_CHECK(after.timeoutText == (accepted ? shown : typed));
        FUZZ_CHECK(after.interval == before.interval);
        CheckErrorBox(messages, !accepted);
    } else {
        FUZZ_CHECK(after.startEnabled == (typed.count(QLatin1Char('.')) == 3));
        CheckErrorBox(messages, false);
    }
}

// A handler called directly, as the window's wiring calls it: only a
// conversion error may come out.
void CallHandler(TMainForm& form, int which) {
    try {
        if (which == 0)
            form.SecondDelayChange(form.SecondDelay);
        else if (which == 1)
            form.TimeoutChange(form.Timeout);
        else
            form.IPDestinationChange(form.IPDestination);
    } catch (const EConvertError&) {
    } catch (...) {
        FUZZ_CHECK(!"a handler threw something else than EConvertError");
    }
}

EchoOutcome Outcome(uint8_t kind, uint16_t rtt) {
    switch (kind % 4) {
    case 0:
        return EchoOutcome::Reply(rtt);
    case 1:
        return EchoOutcome::TimedOut();
    case 2:
        return EchoOutcome::Error(11003, 0x0900007F);
    default:
        return EchoOutcome::Error(11013, 0x0900007F);
    }
}

void CheckInvariants(const TMainForm& form, bool started) {
    const uint32_t interval = form.Timer1->GetInterval();
    FUZZ_CHECK(interval >= 1000 && interval <= 999000 && interval % 1000 == 0);
    const int32_t timeout = form.Ping1->GetTimeout();
    FUZZ_CHECK(timeout >= 1 && timeout <= 999000);
    const bool running = form.StartStop->text() != QStringLiteral("Start");
    FUZZ_CHECK(form.IsLogOpen() == running);
    FUZZ_CHECK(form.Timer1->GetEnabled() == running);
    FUZZ_CHECK(form.GetFailCount() >= 0 && form.GetFailCount() <= form.GetPingCount());
    FUZZ_CHECK(form.GetConsecutiveFails() <= form.GetFailCount());
    FUZZ_CHECK(int64_t{form.GetDisconnectCount()} * 3 <= form.GetFailCount());
    FUZZ_CHECK(form.GetPacketLossPct() >= 0 && form.GetPacketLossPct() <= 100);
    FUZZ_CHECK(form.GetAverageMs() >= 0 && form.GetAverageMs() <= 0xFFFF);
    if (started)
        FUZZ_CHECK(form.IsConnected() == (form.GetConsecutiveFails() < 3));
}

// One window for the whole run, put back into its first state after each
// input: making a window per input would cost most of the time.
struct Window {
    FakeClock clock;
    RecordingMessages messages;
    ScriptedEchoService* echo = nullptr;
    std::unique_ptr<TMainForm> form;
    QString log;

    Window() {
        TMainFormServices services;
        services.clock = &clock;
        services.messages = &messages;
        services.engine = [this] {
            auto service = std::make_unique<ScriptedEchoService>();
            echo = service.get();
            return std::make_unique<TICMP>(std::move(service));
        };
        services.openEditor = [](const QString&, std::function<void(bool)> done) {
            done(false);
        };
        form = std::make_unique<TMainForm>(services);
        // Replaced at each Start, in a folder of this process's own.
        log = Folder->filePath(QStringLiteral("fuzz.TXT"));
        form->LogFileName->setText(log);
        form->AppendResults->setChecked(false);
    }

    // Idle, with the layout's parameters, nothing on show.
    void Reset() {
        if (form->StartStop->text() != QStringLiteral("Start"))
            form->StartStopClick(form->StartStop);
        for (QLineEdit* field : {form->SecondDelay, form->Timeout})
            field->setMaxLength(3);
        form->IPDestination->setMaxLength(32767);
        form->SecondDelay->setText(QStringLiteral("5"));
        form->Timeout->setText(QStringLiteral("3"));
        form->IPDestination->setText(QStringLiteral("127.0.0.1"));
        form->Timer1->SetInterval(5000);
        form->Ping1->SetTimeout(3000);
        form->StartStop->setEnabled(true);
        form->DisplayMemo->clear();
        echo->script.clear();
        messages.Take();
    }
};

Window* TheWindow = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(*argc, *argv);
    Folder = new QTemporaryDir;
    TheWindow = new Window;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Window& w = *TheWindow;
    TMainForm& form = *w.form;
    FakeClock& clock = w.clock;
    RecordingMessages& messages = w.messages;
    ScriptedEchoService*& echo = w.echo;

    Input in(data, size);
    bool started = false;
    for (int steps = 0; !in.Empty() && steps < 64; ++steps) {
        const uint8_t op = in.Byte();
        const bool flag = (op & 0x08) != 0;
        switch (op & 7) {
        case 0:
        case 1:
        case 2: {
            const QString text = in.Text((op & 0x10) != 0);
            SetField(form, messages, op & 7, text, flag);
            break;
        }
        case 3: {
            const bool running = form.StartStop->text() != QStringLiteral("Start");
            if (flag)
                form.Start->trigger();
            else if (form.StartStop->isEnabled())
                form.StartStop->click();
            else
                break;
            FUZZ_CHECK(messages.Take().isEmpty());
            started = started || !running;
            FUZZ_CHECK((form.StartStop->text() != QStringLiteral("Start")) == !running);
            break;
        }
        case 4:
        case 7: {
            const uint8_t kind = in.Byte();
            const uint8_t low = in.Byte();
            const auto rtt = static_cast<uint16_t>(low | (in.Byte() << 8));
            if (!form.Timer1->GetEnabled())
                break;
            const int32_t pings = form.GetPingCount();
            clock.Advance(flag ? 999000 : 1000);
            echo->script.push_back(Outcome(kind, rtt));
            form.Timer1->OnTimer(form.Timer1);
            FUZZ_CHECK(form.GetPingCount() == pings + 1);
            FUZZ_CHECK(messages.Take().isEmpty());
            break;
        }
        case 5:
            CallHandler(form, in.Byte() % 3);
            messages.Take();
            break;
        case 6:
            form.close();
            FUZZ_CHECK(!form.IsLogOpen());
            FUZZ_CHECK(messages.Take().isEmpty());
            break;
        }
        CheckInvariants(form, started);
    }
    // Put back at once, so that what this input made is freed within it.
    w.Reset();
    return 0;
}
