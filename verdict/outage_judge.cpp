#include "verdict/outage_judge.h"

#include <algorithm>

namespace tarvelo {

namespace {

// The failure in a row that declares an outage.
constexpr int DeclaringFailure = 3;

} // namespace

PathEvidence OutageJudge::Evidence() const {
    PathEvidence evidence;
    evidence.slept = SleepCounts();
    evidence.local = local_;
    evidence.hasGateway = hasGateway_;
    evidence.gateway = hasGateway_ ? gateway_.State() : HopState::Unknown;
    evidence.providerHop = hopFound_ ? providerHop_.State() : HopState::Unknown;
    return evidence;
}

bool OutageJudge::SleepCounts() const {
    if (sleptInOutage_)
        return true;
    // Found after the last reply: the reading that found it came after that
    // reply was counted, so the sleep ended after it, before or during the
    // failures.
    return lastSleepFoundMs_ && (!lastReplyMs_ || *lastSleepFoundMs_ > *lastReplyMs_);
}

std::optional<VerdictEvent> OutageJudge::Reconsider() {
    if (!inOutage_ || verdict_ == Verdict::Asleep)
        return std::nullopt;
    const PathEvidence evidence = Evidence();
    const Verdict now = DecideVerdict(evidence);
    if (now == verdict_)
        return std::nullopt;
    // Too few probes since the path or the hop was read anew (the cable back
    // in a moment before the destination answers) say nothing against the
    // verdict: only answers that contradict it (mixed) make it unknown.
    if (now == Verdict::Unknown && evidence.gateway != HopState::Mixed &&
        evidence.providerHop != HopState::Mixed)
        return std::nullopt;
    verdict_ = now;
    return VerdictEvent{verdict_, VerdictEvent::What::Changed, 0};
}

std::optional<VerdictEvent> OutageJudge::Evidenced() {
    // A sleep is never charged as an outage, whatever comes after it.
    if (inOutage_ && SleepCounts())
        return Reconsider();
    return std::nullopt;
}

std::optional<VerdictEvent> OutageJudge::DestinationOutcome(bool answered, int64_t elapsedMs) {
    if (answered) {
        failuresInARow_ = 0;
        lastReplyMs_ = elapsedMs;
        if (!inOutage_)
            return std::nullopt;
        inOutage_ = false;
        sleptInOutage_ = false;
        return VerdictEvent{verdict_, VerdictEvent::What::Ended,
                            std::max<int64_t>(0, elapsedMs - declaredAtMs_)};
    }
    ++failuresInARow_;
    if (inOutage_)
        return Reconsider();
    if (failuresInARow_ != DeclaringFailure)
        return std::nullopt;
    inOutage_ = true;
    declaredAtMs_ = elapsedMs;
    verdict_ = DecideVerdict(Evidence());
    return VerdictEvent{verdict_, VerdictEvent::What::Declared, 0};
}

std::optional<VerdictEvent> OutageJudge::ProbeOutcome(ProbeRole role, bool answered) {
    switch (role) {
    case ProbeRole::Gateway:
        gateway_.Add(answered);
        break;
    case ProbeRole::ProviderHop:
        providerHop_.Add(answered);
        break;
    case ProbeRole::Destination:
        return std::nullopt;
    }
    return Evidenced();
}

std::optional<VerdictEvent> OutageJudge::LocalPathRead(LocalPath state, bool hasGateway) {
    local_ = state;
    hasGateway_ = hasGateway;
    // Another path: what its hops said before no longer tells about it.
    gateway_.Reset();
    providerHop_.Reset();
    return Evidenced();
}

std::optional<VerdictEvent> OutageJudge::ProviderHopFound(bool found) {
    hopFound_ = found;
    providerHop_.Reset();
    return Evidenced();
}

std::optional<VerdictEvent> OutageJudge::Slept(int64_t durationMs, int64_t foundAtElapsedMs) {
    if (durationMs <= 0)
        return std::nullopt;
    lastSleepFoundMs_ = foundAtElapsedMs;
    if (inOutage_)
        sleptInOutage_ = true;
    return Reconsider();
}

} // namespace tarvelo
