#pragma once

#include "core/monitor_core.h"
#include "ping/ping.h"
#include "support/clock.h"
#include "support/datetime.h"
#include "support/messages.h"
#include "support/timer.h"

#include <QMainWindow>

#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;

namespace tarvelo {

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// What the main window takes from outside; every unset entry falls back to
// the real thing (system clock, message boxes, the system's ICMP facility,
// the desktop's editor).
struct TMainFormServices {
    Clock* clock = nullptr;
    UserMessages* messages = nullptr;
    std::function<std::unique_ptr<TICMP>()> engine;
    // Looks host names up for the pings (default: the system's resolver).
    HostLookup lookup;
    // Opens the file in the editor and calls `done` with the outcome, at once
    // or later on this thread.
    std::function<void(const QString& path, std::function<void(bool ok)> done)> openEditor;
    // Where each test writes its per-ping record (empty: no record).
    QString recordPath;
};

// The working window: parameters, Start/Stop, the display, the results, and
// the monitoring of one test at a time.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    explicit TMainForm(const TMainFormServices& services, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Lines the display holds at most; older lines are dropped so that a test
    // of weeks does not exhaust memory (three lines per ping).
    static constexpr int DisplayLineCap = 30000;

    // Components, named as the window's layout names them.
    QPushButton* ViewLog = nullptr;
    QPushButton* StartStop = nullptr;
    TPing* Ping1 = nullptr;
    TTimer* Timer1 = nullptr;
    QPlainTextEdit* DisplayMemo = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Start = nullptr;
    QAction* ViewLog2 = nullptr;
    QMenu* About1 = nullptr;
    QGroupBox* Parameters = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* LogFileName = nullptr;
    QLineEdit* SecondDelay = nullptr;
    QLineEdit* IPDestination = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label2 = nullptr;
    QGroupBox* Results = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label7 = nullptr;
    QLabel* Label8 = nullptr;
    QLineEdit* LastFailure = nullptr;
    QLineEdit* LastReconnect = nullptr;
    QLineEdit* Disconnects = nullptr;
    QLineEdit* TotalDownTime = nullptr;
    QLineEdit* LongestDownTime = nullptr;
    QLabel* Label13 = nullptr;
    QLineEdit* PacketLoss = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label16 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLineEdit* Timeout = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* StartedAt = nullptr;
    QLineEdit* AverageResponse = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QAction* Instructions1 = nullptr;
    QAction* About2 = nullptr;
    QAction* N1 = nullptr;
    QAction* N2 = nullptr;
    QCheckBox* AppendResults = nullptr;

    // Event handlers.
    void ViewLogClick(QObject* Sender);
    void StartStopClick(QObject* Sender);
    void Ping1EchoReply(QObject* Sender, TICMP* Icmp, int32_t Error);
    void Timer1Timer(QObject* Sender);
    void SecondDelayChange(QObject* Sender);
    void FormClose(QObject* Sender, TCloseAction& Action);
    void TimeoutChange(QObject* Sender);
    void IPDestinationChange(QObject* Sender);
    void About2Click(QObject* Sender);
    void Exit1Click(QObject* Sender);

    void OpenInEditor(QString Path);

    // The display's lines, oldest first.
    QStringList DisplayLines() const;

    // A ping has been sent (or its name is being looked up) and its outcome
    // has not come yet.
    bool PingOutstanding() const { return Core->PingOutstanding(); }

    // Read access to the monitoring state.
    bool IsConnected() const { return Core->IsConnected(); }
    TDateTime GetDisconnectTime() const { return Core->GetDisconnectTime(); }
    TDateTime GetReconnectTime() const { return Core->GetReconnectTime(); }
    TDateTime GetLongestDown() const { return Core->GetLongestDown(); }
    TDateTime GetTotalDown() const { return Core->GetTotalDown(); }
    bool IsLogOpen() const { return Core->LogOpen(); }
    int32_t GetDisconnectCount() const { return Core->GetDisconnectCount(); }
    int32_t GetPacketLossPct() const { return Core->GetPacketLossPct(); }
    int32_t GetAverageMs() const { return Core->GetAverageMs(); }
    int32_t GetPingCount() const { return Core->GetPingCount(); }
    int32_t GetFailCount() const { return Core->GetFailCount(); }
    int64_t GetTotalResponseMs() const { return Core->GetTotalResponseMs(); }
    int32_t GetConsecutiveFails() const { return Core->GetConsecutiveFails(); }

    // Tells `observer` about each test from now on (desktop notifications).
    void AddObserver(MonitorObserver* observer) { Core->AddObserver(observer); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class FormView;

    void CreateControls();
    void CreateMenu();
    void WireEvents();
    // Runs a handler and shows what it throws in the error box instead of
    // letting it into the event loop.
    void Guarded(const std::function<void()>& handler);

    void AppendLine(const QString& line);
    void RunStart();
    void RunStop();
    bool Running() const;

    TMainFormServices Services;
    Clock& TheClock;
    UserMessages& Messages;
    bool FirstShow = true;

    // The monitoring rules of the window's tests, and what they see of it.
    std::unique_ptr<FormView> View;
    std::unique_ptr<MonitorCore> Core;
};

// The one main window, set by the start-up.
extern TMainForm* MainForm;

} // namespace tarvelo
