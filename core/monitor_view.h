#pragma once

#include <QString>

namespace tarvelo {

// The seven result fields of a test, whose texts log lines and the summary
// quote as they stand at that moment.
enum class ResultField {
    PacketLoss,
    Disconnects,
    LastFailure,
    LastReconnect,
    TotalDownTime,
    LongestDownTime,
    AverageResponse,
};

// The texts of the test's parameters as they stand: read at Start (log file,
// append) and at Stop (destination, delay, time-out, for the summary).
enum class ParameterField { Destination, Delay, Timeout, LogFileName };

// What the monitoring core shows and reads: the window's controls, or the
// headless monitor's stand-ins for them (standard output, memory).
class MonitorView {
public:
    virtual ~MonitorView() = default;

    // The display: lines appended at its end; cleared at Start.
    virtual void AppendLine(const QString& line) = 0;
    virtual void ClearDisplay() = 0;

    virtual void SetField(ResultField field, const QString& text) = 0;
    virtual QString FieldText(ResultField field) const = 0;

    virtual QString Parameter(ParameterField field) const = 0;
    virtual bool AppendToLog() const = 0;

    // A message to the user, who must acknowledge it (a message box).
    virtual void ShowMessage(const QString& text) = 0;
    // An error that ended the handling of an event (an exception's text).
    virtual void ShowError(const QString& text) { ShowMessage(text); }
    // The log file's name is missing: the place to type it gets the focus.
    virtual void FocusLogFileName() {}
    // The start text of a test that has just begun ("Test Start time: ...\r\n").
    virtual void TestStarted(const QString& startText) = 0;
    // A problem that does not stop the test (the per-ping record cannot be
    // written), said once. The window shows it on its display.
    virtual void ReportProblem(const QString& text) { AppendLine(text); }
};

} // namespace tarvelo
