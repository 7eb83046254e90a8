/*
 * Turns the evidence about an outage into one verdict, and maps the enums to and from the words
 * they are written as. ProbeAnswered reduces a status code to answered or not, a HopTally
 * condenses one hop's outcomes into a HopState, and DecideVerdict weighs those states after sleep
 * and the local path. Each name table serves both directions, so a written name reads back as the
 * same value.
 */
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

constexpr std::array<std::pair<VerdictEvent::What, std::string_view>, 3> EventNames{{
    {VerdictEvent::What::Declared, "declared"},
    {VerdictEvent::What::Changed, "changed"},
    {VerdictEvent::What::Ended, "ended"},
}};

constexpr std::array<std::pair<ProbeRole, std::string_view>, 3> RoleNames{{
    {ProbeRole::Destination, "destination"},
    {ProbeRole::Gateway, "gateway"},
    {ProbeRole::ProviderHop, "provider_hop"},
}};

constexpr std::array<std::pair<LocalPath, std::string_view>, 6> LocalPathNames{{
    {LocalPath::Unknown, "unknown"},
    {LocalPath::Up, "up"},
    {LocalPath::NoRoute, "no-route"},
    {LocalPath::InterfaceDown, "interface-down"},
    {LocalPath::NoCarrier, "no-carrier"},
    {LocalPath::NoAddress, "no-address"},
}};

// A value without a row gets the first row's text, so an enumerator added without one would be
// written as "unknown", "declared" or "destination". The tables must not be empty.
template <typename Value, std::size_t N>
std::string_view NameOf(const std::array<std::pair<Value, std::string_view>, N>& names,
                        Value value) {
    for (const auto& [v, name] : names)
        if (v == value)
            return name;
    return names.front().second;
}

// The match is exact, case included: "no-route" gives NoRoute, "No-Route" gives none.
template <typename Value, std::size_t N>
std::optional<Value> ValueOf(const std::array<std::pair<Value, std::string_view>, N>& names,
                             std::string_view name) {
    for (const auto& [v, text] : names)
        if (text == name)
            return v;
    return std::nullopt;
}

constexpr int FailuresThatCount = 3;

} // namespace

std::string_view VerdictName(Verdict verdict) {
    return NameOf(Names, verdict);
}

std::optional<Verdict> VerdictFromName(std::string_view name) {
    return ValueOf(Names, name);
}

std::string_view VerdictEventName(VerdictEvent::What what) {
    return NameOf(EventNames, what);
}

std::optional<VerdictEvent::What> VerdictEventFromName(std::string_view name) {
    return ValueOf(EventNames, name);
}

std::string_view ProbeRoleName(ProbeRole role) {
    return NameOf(RoleNames, role);
}

std::optional<ProbeRole> ProbeRoleFromName(std::string_view name) {
    return ValueOf(RoleNames, name);
}

// Status 11013 is an answer only from the provider hop; for the gateway or the destination the
// same code counts as a failure.
bool ProbeAnswered(ProbeRole role, uint32_t status) {
    constexpr uint32_t TtlExpiredInTransit = 11013;
    return status == 0 || (role == ProbeRole::ProviderHop && status == TtlExpiredInTransit);
}

std::string_view LocalPathName(LocalPath state) {
    return NameOf(LocalPathNames, state);
}

std::optional<LocalPath> LocalPathFromName(std::string_view name) {
    return ValueOf(LocalPathNames, name);
}

void HopTally::Add(bool answered) {
    ++probes_;
    failuresInARow_ = answered ? 0 : failuresInARow_ + 1;
}

// Answer, silence, silence makes 3 probes with 2 failures: Mixed. Two silences alone make 2 and 2:
// Unknown. A third silence in a row gives Fails in both cases.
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

// The order is the rule: the first stage at fault wins. A local path that is Unknown is passed
// over like Up, so the hops can still decide.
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
    // Reached only when the gateway answers; otherwise silence from the hop behind it would say
    // nothing about the provider.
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
