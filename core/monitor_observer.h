#pragma once

#include "verdict/verdict.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace tarvelo {

// One ping's outcome as the per-ping record and the metrics take it.
struct PingOutcome {
    QDateTime tickUtc;     // when its tick came
    QDateTime outcomeUtc;  // when its outcome was counted
    int64_t elapsedMs = 0; // the clock that does not jump at that moment (Clock::ElapsedMs)
    int32_t sequence = 0;  // the number the display shows ("#n")
    QString destination;   // as typed
    QString address;       // dotted address pinged; empty when the name did not resolve
    bool reply = false;    // counted as a reply
    uint32_t status = 0;   // the engine's status code
    QString statusText;    // its text
    int64_t rttUs = -1;    // round-trip time of a reply in microseconds; -1 otherwise
    // The destination's own ping, or a probe sent for it (then `address` is
    // the hop probed and `sequence` the probe's own count).
    ProbeRole role = ProbeRole::Destination;
};

// Those who follow a test beyond its display and log: the per-ping record,
// metrics, desktop notifications. Called on the monitor's thread, after the
// monitoring rules have done their part for the event.
class MonitorObserver {
public:
    virtual ~MonitorObserver() = default;
    virtual void TestStarted(const QString& /*destination*/, const QDateTime& /*startUtc*/) {}
    virtual void PingCounted(const PingOutcome& /*outcome*/) {}
    // The third failure in a row; `lastFailure` is the date-time text the log
    // quotes for it.
    virtual void OutageDeclared(const QString& /*destination*/, const QString& /*lastFailure*/) {}
    // The first reply after an outage: its duration as the log writes it and
    // in seconds.
    virtual void Reconnected(const QString& /*destination*/, const QString& /*durationText*/,
                             double /*downSeconds*/) {}
    virtual void TestStopped() {}
};

} // namespace tarvelo
