#pragma once

#include "verdict/verdict.h"

#include <cstdint>
#include <optional>

namespace tarvelo {

// Follows one destination's outcomes and the evidence about its path, event
// by event in the order they happened, and gives each outage its verdict: when
// the third failure in a row declares it, at each failure after that where the
// evidence gathered meanwhile changes it, and finally with the reply that ends
// it. Evidence alone changes nothing until the destination fails again: when
// the path comes back, its hops answer a moment before the destination does,
// and that must not change the verdict of the outage that is ending. The live monitor
// feeds it as things happen and tarvelo-report feeds it a record's lines in
// file order, so both reach the same verdicts.
//
// Each call returns the verdict event it caused, if any.
//
// - The failures in a row are counted here as the monitoring rules count
//   them: the third declares an outage, a reply ends it.
// - The gateway's and the provider hop's probes are tallied (HopTally); the
//   tallies start again when the path is read anew (a path line is written
//   only when it differs) or the provider's first hop is found again.
// - A verdict is refined, never forgotten: it becomes `unknown` only where
//   a hop's answers contradict it (mixed), not where the path or the hop was
//   read anew and too few probes tell anything yet.
// - A sleep counts for an outage when it was found after the last reply
//   before the outage's failures (during them, or right before them), or
//   while the outage lasts: its time would otherwise be charged as an
//   outage. `asleep` is given at once, and stays.
class OutageJudge {
public:
    // A counted ping of the destination, at `elapsedMs` on the clock that
    // does not jump.
    std::optional<VerdictEvent> DestinationOutcome(bool answered, int64_t elapsedMs);
    // A counted probe of the gateway or the provider's first hop (a
    // destination role is passed over).
    std::optional<VerdictEvent> ProbeOutcome(ProbeRole role, bool answered);
    // This machine's path to the destination, read anew.
    std::optional<VerdictEvent> LocalPathRead(LocalPath state, bool hasGateway);
    // The provider's first hop was searched for: found or not.
    std::optional<VerdictEvent> ProviderHopFound(bool found);
    // The machine was suspended for `durationMs`; the reading that found it
    // was at `foundAtElapsedMs`.
    std::optional<VerdictEvent> Slept(int64_t durationMs, int64_t foundAtElapsedMs);

    // Whether an outage has been declared and not yet ended, and its verdict
    // so far.
    bool InOutage() const { return inOutage_; }
    Verdict Current() const { return verdict_; }
    // The evidence as it stands.
    PathEvidence Evidence() const;

private:
    // A verdict event when an outage lasts and its verdict changed.
    std::optional<VerdictEvent> Reconsider();
    // After evidence other than the destination's outcome: a change only
    // where a sleep now counts.
    std::optional<VerdictEvent> Evidenced();
    // Whether a sleep was found since the last reply (or while the outage
    // lasts).
    bool SleepCounts() const;

    int failuresInARow_ = 0;
    bool inOutage_ = false;
    Verdict verdict_ = Verdict::Unknown;
    int64_t declaredAtMs_ = 0;
    std::optional<int64_t> lastReplyMs_;
    std::optional<int64_t> lastSleepFoundMs_;
    bool sleptInOutage_ = false;

    LocalPath local_ = LocalPath::Unknown;
    bool hasGateway_ = false;
    bool hopFound_ = false;
    HopTally gateway_;
    HopTally providerHop_;
};

} // namespace tarvelo
