#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvelo {

// Where an outage was, as far as the evidence gathered meanwhile tells.
enum class Verdict {
    Unknown,  // not enough evidence: no gateway, first hop not found, mixed answers
    Asleep,   // this machine was suspended during the failures, or right before them
    Local,    // this machine: no carrier, interface down, no address or no route
    Router,   // the gateway failed too
    Provider, // the gateway answered, the provider's first hop did not
    Beyond,   // the gateway and the provider's first hop answered, the destination did not
};

// The verdict's name in the record, the metrics and the report ("unknown",
// "asleep", "local", "router", "provider", "beyond").
std::string_view VerdictName(Verdict verdict);
// The verdict a name stands for; none for a name that is not one.
std::optional<Verdict> VerdictFromName(std::string_view name);

// What happened to an outage's verdict: given with the failure that declared
// the outage, changed by new evidence while it lasts, or final with the reply
// that ended it.
struct VerdictEvent {
    enum class What { Declared, Changed, Ended };
    Verdict verdict = Verdict::Unknown;
    What what = What::Declared;
    // Ended: the outage's length, from the failure that declared it to the
    // reply (the log's measure). 0 otherwise.
    int64_t durationMs = 0;

    bool operator==(const VerdictEvent& other) const {
        return verdict == other.verdict && what == other.what && durationMs == other.durationMs;
    }
};

// "declared", "changed", "ended".
std::string_view VerdictEventName(VerdictEvent::What what);
std::optional<VerdictEvent::What> VerdictEventFromName(std::string_view name);

// The part a ping plays: the destination's own, or a probe the monitor sends
// on the destination's behalf to its gateway or to the provider's first hop.
enum class ProbeRole { Destination, Gateway, ProviderHop };

// Whether a counted ping of that role, with the engine's status code, was
// answered: a reply; for a provider-hop probe (sent with the hop limit that
// reaches the hop) also the hop's "TTL expired in transit" (11013).
bool ProbeAnswered(ProbeRole role, uint32_t status);

// "destination", "gateway", "provider_hop".
std::string_view ProbeRoleName(ProbeRole role);
std::optional<ProbeRole> ProbeRoleFromName(std::string_view name);

// This machine's side of the path to the destination, as the routing tables
// and the interface said.
enum class LocalPath {
    Unknown,       // not watched (or not yet read)
    Up,            // a route, an interface that is up with its carrier, an address
    NoRoute,       // no route to the destination
    InterfaceDown, // the route's interface is administratively down
    NoCarrier,     // the interface is up but has no carrier (cable out, Wi-Fi gone)
    NoAddress,     // the interface has no address of the destination's family
};

// "unknown", "up", "no-route", "interface-down", "no-carrier", "no-address".
std::string_view LocalPathName(LocalPath state);
std::optional<LocalPath> LocalPathFromName(std::string_view name);

// What the probes of one hop (the gateway, or the provider's first hop) said
// while the destination failed.
enum class HopState {
    Unknown, // no such hop, not found, or too few probes yet
    Answers, // its latest probe was answered
    Fails,   // its last three probes in a row failed
    Mixed,   // neither: a failure or two after an answer (routers rate-limit errors)
};

// Follows one hop's probe outcomes, oldest first, into a HopState: three
// failures in a row are needed before a hop counts as failing, because one
// silence of a router is weak evidence.
class HopTally {
public:
    void Add(bool answered);
    void Reset() { *this = HopTally(); }
    HopState State() const;

private:
    int probes_ = 0;
    int failuresInARow_ = 0;
};

// Everything the verdict is decided on.
struct PathEvidence {
    bool slept = false;
    LocalPath local = LocalPath::Unknown;
    // Whether the route has a gateway; without one (the destination on this
    // machine's own link) no hop can be blamed.
    bool hasGateway = false;
    HopState gateway = HopState::Unknown;
    HopState providerHop = HopState::Unknown;
};

// The rule, the same for the live monitor and for a record read again:
// asleep, then this machine, then the gateway, then the provider's first hop.
Verdict DecideVerdict(const PathEvidence& evidence);

} // namespace tarvelo
