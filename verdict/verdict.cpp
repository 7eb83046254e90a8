#include "verdict/verdict.h"

#include <array>
#include <utility>

namespace tarvelo {

namespace {

constexpr std::array<std::pair<Verdict, std::string_view>, 6> Names{{
    {Verdict::Unknown, "unknown"},
    {Verdict::Asleep, "asleep"},
    {Verdict::Local, "local"},
    {Verdict::Router, "router"},
    {Verdict::Provider, "provider"},
    {Verdict::Beyond, "beyond"},
}};

constexpr int FailuresThatCount = 3;

} // namespace

std::string_view VerdictName(Verdict verdict) {
    for (const auto& [value, name] : Names)
        if (value == verdict)
            return name;
    return "unknown";
}

std::optional<Verdict> VerdictFromName(std::string_view name) {
    for (const auto& [value, text] : Names)
        if (text == name)
            return value;
    return std::nullopt;
}

void HopTally::Add(bool answered) {
    ++probes_;
    failuresInARow_ = answered ? 0 : failuresInARow_ + 1;
}

HopState HopTally::State() const {
    if (probes_ == 0)
        return HopState::Unknown;
    if (failuresInARow_ == 0)
        return HopState::Answers;
    if (failuresInARow_ >= FailuresThatCount)
        return HopState::Fails;
    // One or two silences: an answer before them, or too few probes to tell.
    return probes_ > failuresInARow_ ? HopState::Mixed : HopState::Unknown;
}

Verdict DecideVerdict(const PathEvidence& evidence) {
    if (evidence.slept)
        return Verdict::Asleep;
    switch (evidence.local) {
    case LocalPath::NoRoute:
    case LocalPath::InterfaceDown:
    case LocalPath::NoCarrier:
    case LocalPath::NoAddress:
        return Verdict::Local;
    case LocalPath::Unknown:
    case LocalPath::Up:
        break;
    }
    if (!evidence.hasGateway)
        return Verdict::Unknown;
    switch (evidence.gateway) {
    case HopState::Fails:
        return Verdict::Router;
    case HopState::Answers:
        break;
    case HopState::Unknown:
    case HopState::Mixed:
        return Verdict::Unknown;
    }
    switch (evidence.providerHop) {
    case HopState::Fails:
        return Verdict::Provider;
    case HopState::Answers:
        return Verdict::Beyond;
    case HopState::Unknown:
    case HopState::Mixed:
        break;
    }
    return Verdict::Unknown;
}

} // namespace tarvelo
