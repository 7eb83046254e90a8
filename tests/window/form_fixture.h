/*
 * Runs a main window by hand and builds the bytes its log is expected to hold. FormFixture passes
 * its fakes to the window through TMainFormServices; a test then calls StartStop, Tick as often as
 * it needs, StartStop again for the summary, and reads Log. StartLine and Summary produce the
 * matching text in the local 8-bit encoding, so a comparison covers line ends too.
 */
#pragma once

#include "fakes/async_echo.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "window/mainform.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

namespace tarvelo::test {

// A main window on a scripted ICMP facility, a hand-moved clock and recorded
// messages, logging into a fresh temporary folder.
class FormFixture {
public:
    // Scripted: every ping is answered inside the tick, from the script.
    // Waiting: pings wait as real ones do, until the test answers them.
    enum class Echo { Scripted, Waiting };

    explicit FormFixture(const QDateTime& start = QDateTime(QDate(2026, 3, 14), QTime(10, 0, 0)),
                         Echo kind = Echo::Scripted)
        : clock(start) {
        TMainFormServices services;
        services.clock = &clock;
        services.messages = &messages;
        // Ownership leaves with the returned engine, so `echo` and `waiting` are only borrowed.
        // Both are null until this factory runs, and then just the one for the chosen kind is set.
        // The lambda captures `this`, so the fixture must stay at one address.
        services.engine = [this, kind]() -> std::unique_ptr<TICMP> {
            if (kind == Echo::Waiting) {
                auto service = std::make_unique<AsyncScriptedEchoService>();
                waiting = service.get();
                return std::make_unique<TICMP>(std::move(service));
            }
            auto service = std::make_unique<ScriptedEchoService>();
            echo = service.get();
            return std::make_unique<TICMP>(std::move(service));
        };
        services.openEditor = [this](const QString& path, std::function<void(bool)> done) {
            opened << path;
            // Reports back before returning, with the value `openSucceeds` has at that moment, so
            // a test sets it beforehand.
            done(openSucceeds);
        };
        form = std::make_unique<TMainForm>(services);
        logPath = dir.filePath(QStringLiteral("test log.TXT"));
        form->LogFileName->setText(logPath);
    }

    void StartStop() { form->StartStopClick(form->StartStop); }

    // One timer tick a second after the last one, answered by `outcome`.
    void Tick(const EchoOutcome& outcome, int64_t afterMs = 1000) {
        // The clock moves and the outcome is queued before the handler runs, since the ping is
        // answered inside that call. This uses `echo`, so it works only with Echo::Scripted.
        clock.Advance(afterMs);
        echo->script.push_back(outcome);
        form->Timer1Timer(form->Timer1);
    }

    QByteArray Log() const {
        QFile file(logPath);
        // A log that cannot be opened reads as empty, the same as one with nothing in it.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    QString Now() const { return DateTimeToStr(clock.Now()); }

    FakeClock clock;
    RecordingMessages messages;
    ScriptedEchoService* echo = nullptr;
    AsyncScriptedEchoService* waiting = nullptr;
    QStringList opened;
    bool openSucceeds = true;
    QTemporaryDir dir;
    QString logPath;
    // Declared last so that it is destroyed first, while the clock, messages and folder it was
    // given still exist.
    std::unique_ptr<TMainForm> form;
};

// The summary block as Stop writes it, for the texts given.
inline QByteArray Summary(const QString& endTime, const QString& destination, const QString& delay,
                          const QString& timeout, int attempts, int responses, int loss,
                          const QString& average, const QString& disconnects, const QString& total,
                          const QString& longest) {
    // The arg() calls bind to the attempts line alone, before the joining, so a percent sign in a
    // caller's text is left as it is. With 4, 1 and 75 that line ends "Packet loss: 75%."
    const QString text =
        QStringLiteral("\r\n\r\n**************** Test Summary ****************\r\n") +
        QStringLiteral("Test Ending time: ") + endTime + QStringLiteral("\r\n") +
        QStringLiteral("Ping destination: ") + destination + QStringLiteral("\r\n") +
        QStringLiteral("Delay between pings (sec): ") + delay + QStringLiteral("\r\n") +
        QStringLiteral("Ping timeout (sec): ") + timeout + QStringLiteral("\r\n") +
        QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.\r\n")
            .arg(attempts)
            .arg(responses)
            .arg(loss) +
        QStringLiteral("Average ping response time: ") + average + QStringLiteral("\r\n") +
        QStringLiteral("Host unreachable count: ") + disconnects + QStringLiteral("\r\n") +
        QStringLiteral("Total down time: ") + total + QStringLiteral("\r\n") +
        QStringLiteral("Longest down time: ") + longest + QStringLiteral("\r\n") +
        QStringLiteral("**********************************************\r\n\r\n\r\n");
    return text.toLocal8Bit();
}

inline QByteArray StartLine(const QString& startTime) {
    return (QStringLiteral("**************  Test Start time: ") + startTime +
            QStringLiteral("\r\n"))
        .toLocal8Bit();
}

} // namespace tarvelo::test
