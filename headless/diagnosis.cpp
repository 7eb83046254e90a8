/*
 * Gathers evidence on where each destination's path breaks and turns the verdicts into record
 * lines, metrics and display lines. The hub owns what the destinations share: the path watch, the
 * sleep watch, the record sink and the display. Each destination wraps its monitor's timer and
 * ping callbacks, so that sleeps are looked for and probes sent before the monitor's own handlers
 * run. Ping outcomes, probe outcomes, path readings, hop searches and sleeps all go to one judge,
 * and whatever event it returns passes through Judged. The evidence is written to the record
 * before it is judged, so a verdict's line follows the line that caused it.
 */
#include "diagnosis.h"

#include "ping/icmp.h"

#include <QSocketNotifier>

#include <algorithm>

namespace tarvelo {

namespace {

// The provider's first hop is looked for again this often, besides whenever
// the path changes.
constexpr int64_t HopSearchEveryMs = 3600 * 1000;

// Whether `text` is an address as it is (no name to look up).
bool IsAddress(const QString& text) {
    IpAddress v6;
    return ParseDottedAddress(text.toStdString()) != AddressNone ||
           ParseIpv6Address(text.toStdString(), v6);
}

} // namespace

DiagnosisHub::DiagnosisHub(Clock& clock, std::unique_ptr<PathWatch> paths, EngineSource engines,
                           std::shared_ptr<DisplayStreams> streams, bool quiet)
    : TheClock(clock), Paths(std::move(paths)), Engines(std::move(engines)),
      Streams(std::move(streams)), Quiet(quiet) {
    // Without a descriptor to wait on there is no notifier, and a path is then read only when a
    // destination's address becomes known or changes.
    if (Paths && Paths->ChangeDescriptor() >= 0) {
        PathNotifier = new QSocketNotifier(Paths->ChangeDescriptor(), QSocketNotifier::Read, this);
        connect(PathNotifier, &QSocketNotifier::activated, this, &DiagnosisHub::PathsChanged);
    }
}

DiagnosisHub::~DiagnosisHub() = default;

std::unique_ptr<DestinationDiagnosis>
DiagnosisHub::Attach(HeadlessMonitor& monitor, const QString& destination, int32_t timeoutMs,
                     DiagnosisMetrics* metrics, QString& why) {
    // Both engines are obtained before the diagnosis is built, because its constructor already
    // hooks into the monitor: a failure here returns null and leaves the monitor's callbacks
    // untouched.
    std::unique_ptr<TICMP> gateway = Engines(why);
    if (!gateway)
        return nullptr;
    std::unique_ptr<TICMP> hop = Engines(why);
    if (!hop)
        return nullptr;
    return std::make_unique<DestinationDiagnosis>(*this, monitor, destination, timeoutMs,
                                                  std::move(gateway), std::move(hop), metrics);
}

void DiagnosisHub::Forget(DestinationDiagnosis* diagnosis) {
    Destinations.erase(std::remove(Destinations.begin(), Destinations.end(), diagnosis),
                       Destinations.end());
}

// Whichever destination calls first finds the sleep for all of them, since the watch is shared.
// The sleep's line is written before the destinations are told, so any verdict it brings about
// comes after it in the record.
void DiagnosisHub::CheckSleep() {
    const std::optional<Sleep> sleep = Sleeps.Observe(TheClock.Read());
    if (!sleep)
        return;
    Write(RecordLine::Sleep(sleep->foundAt, sleep->durationMs), true);
    if (Slept)
        Slept(sleep->durationMs);
    for (DestinationDiagnosis* destination : Destinations)
        destination->Slept(*sleep);
}

void DiagnosisHub::PathsChanged() {
    if (!Paths->TakeChanges())
        return;
    for (DestinationDiagnosis* destination : Destinations)
        destination->ReadPath();
}

void DiagnosisHub::Say(const QString& line) {
    if (!Quiet)
        Streams->out.Write(line.toLocal8Bit() + '\n');
}

// The probe timeout is the destination's less a tenth, but at most 300 ms less and never under 1
// ms: 1000 gives 900, 5000 gives 4700 and 1 stays 1.
DestinationDiagnosis::DestinationDiagnosis(DiagnosisHub& hub, HeadlessMonitor& monitor,
                                           const QString& destination, int32_t timeoutMs,
                                           std::unique_ptr<TICMP> gatewayEngine,
                                           std::unique_ptr<TICMP> hopEngine,
                                           DiagnosisMetrics* metrics)
    : Hub(hub), Monitor(monitor), Destination(destination),
      // A little shorter than the destination's own, so that at a tick the
      // probes' outcomes come before the destination's and the verdict given
      // with the third failure already has them.
      ProbeTimeoutMs(std::max<int32_t>(timeoutMs - std::min<int32_t>(timeoutMs / 10, 300), 1)),
      Metrics(metrics) {
    Gateway.role = ProbeRole::Gateway;
    Hop.role = ProbeRole::ProviderHop;
    Gateway.ping = std::make_unique<TPing>(nullptr, std::move(gatewayEngine));
    Hop.ping = std::make_unique<TPing>(nullptr, std::move(hopEngine));
    for (Probe* probe : {&Gateway, &Hop}) {
        probe->ping->SetSize(56);
        probe->ping->SetTimeout(ProbeTimeoutMs);
        // The callback holds a pointer to a member of this object, which is why the destructor
        // clears it before the probes are cancelled.
        probe->ping->OnPingDone = [this, probe](QObject*, int32_t) {
            ProbeDone(*probe);
        };
    }
    // The probes go out at the destination's own ticks, just before its ping.
    DestinationTick = Monitor.Timer().OnTimer;
    // The handler that was installed is kept and called after Tick. This wrapper and the two below
    // capture `this` and are not taken out by the destructor, so the monitor must not fire them
    // once the diagnosis is gone.
    Monitor.Timer().OnTimer = [this](QObject* sender) {
        Tick();
        if (DestinationTick)
            DestinationTick(sender);
    };
    // A sleep that ended while the destination's ping waited is found before
    // the ping's outcome is counted: the outcome is judged knowing it, and
    // the sleep's line comes before the ping's, as a reader replays them.
    DestinationReply = Monitor.Ping().OnEchoReply;
    Monitor.Ping().OnEchoReply = [this](QObject* sender, TICMP* engine, int32_t replies) {
        if (Running)
            Hub.CheckSleep();
        if (DestinationReply)
            DestinationReply(sender, engine, replies);
    };
    DestinationDone = Monitor.Ping().OnPingDone;
    Monitor.Ping().OnPingDone = [this](QObject* sender, int32_t replies) {
        if (Running)
            Hub.CheckSleep();
        if (DestinationDone)
            DestinationDone(sender, replies);
    };
    Monitor.Core().AddObserver(this);
    Hub.Destinations.push_back(this);
}

DestinationDiagnosis::~DestinationDiagnosis() {
    // Leaving the hub's list comes first, so that no sleep or path change is handed to an object
    // being destroyed. Clearing OnPingDone before CancelPing keeps anything the cancelling may
    // report away from ProbeDone.
    Hub.Forget(this);
    for (Probe* probe : {&Gateway, &Hop}) {
        probe->ping->OnPingDone = nullptr;
        probe->ping->CancelPing();
    }
}

void DestinationDiagnosis::TestStarted(const QString&, const QDateTime&) {
    Running = true;
    // An address given as such can have its path read at once. For a name, the path waits until
    // PingCounted brings an outcome that carries the address.
    if (IsAddress(Destination)) {
        Address = Destination;
        ReadPath();
    }
}

void DestinationDiagnosis::TestStopped() {
    // Cleared before the probes are cancelled, so that ticks, path changes and sleeps arriving
    // from here on do nothing.
    Running = false;
    for (Probe* probe : {&Gateway, &Hop})
        probe->ping->CancelPing();
    Search = HopSearch();
}

// Sends what is due at this tick: the gateway's probe, then either a new hop search or the hop's
// probe, never both, because they share the one Hop component. A probe still waiting for its
// outcome is not sent again.
void DestinationDiagnosis::Tick() {
    if (!Running)
        return;
    Hub.CheckSleep();
    if (Address.isEmpty())
        return;
    if (!Path.gateway.empty() && !Gateway.ping->PingPending())
        StartProbe(Gateway, Gateway.address, 64, false);
    if (Search.Running())
        return;
    // The timed search waits while an outage lasts, because its result replaces FoundHop and a
    // search over a broken path could lose a good hop. A search that ended at 1,000,000 ms is due
    // again at the first tick from 4,600,000 ms on.
    if (!Path.gateway.empty() && HopSearched && !TheJudge.InOutage() &&
        Hub.TheClock.ElapsedMs() - HopSearchedAtMs >= HopSearchEveryMs) {
        StartHopSearch();
        return;
    }
    // The request goes to the destination's address, not the hop's: the TTL the search found makes
    // it expire at that hop.
    if (FoundHop && !Hop.ping->PingPending())
        StartProbe(Hop, Address, FoundHop->ttl, false);
}

// Everything ProbeDone reads back, the search flag and the tick's time, is set before StartPing,
// so that the outcome finds it in place.
void DestinationDiagnosis::StartProbe(Probe& probe, const QString& target, int ttl, bool search) {
    probe.ping->SetAddress(target);
    probe.ping->SetTTL(ttl);
    probe.searching = search;
    probe.tickUtc = Hub.TheClock.NowUtc();
    probe.ping->StartPing();
}

void DestinationDiagnosis::ProbeDone(Probe& probe) {
    const TICMP* engine = probe.ping->Engine();
    const uint32_t status = engine ? engine->GetStatusCode() : 11050;
    // A step of the search is neither recorded as a ping nor judged, and takes no sequence number.
    // Each outcome either sends the next request, with the TTL the search now asks for, or ends
    // the search.
    if (probe.searching) {
        const IpAddress sender = engine ? engine->GetLastReplyAddress() : IpAddress{};
        Search.Outcome(status, sender.family == IpAddress::Family::None ? std::string()
                                                                        : FormatIpAddress(sender));
        if (Search.Running())
            StartProbe(Hop, Address, Search.Ttl(), true);
        else
            HopSearchEnded();
        return;
    }
    // One reading of the clocks stamps both the outcome and any verdict it leads to, so the two
    // carry the same time.
    const ClockReading at = Hub.TheClock.Read();
    PingOutcome outcome;
    outcome.tickUtc = probe.tickUtc;
    outcome.outcomeUtc = at.utc;
    outcome.elapsedMs = at.elapsedMs;
    outcome.sequence = probe.sequence++;
    outcome.destination = Destination;
    outcome.address = probe.address;
    outcome.reply = ProbeAnswered(probe.role, status);
    outcome.status = status;
    outcome.statusText = status == 0 ? QStringLiteral("Success") : probe.ping->GetStatusText();
    // Milliseconds stand in only for status 0: 12 ms becomes 12000 µs. An answer with another
    // status keeps the negative value when the engine measured no microseconds.
    if (outcome.reply && engine) {
        outcome.rttUs = engine->GetLastRoundTripUs();
        // A facility that does not measure in microseconds: its milliseconds,
        // as the destination's own pings take them. A reply always has one.
        if (outcome.rttUs < 0 && status == 0)
            outcome.rttUs = int64_t{probe.ping->GetLastReply().RoundTripTime} * 1000;
    }
    outcome.role = probe.role;
    Hub.Write(RecordLine::Counted(outcome), false);
    if (Metrics)
        Metrics->PathUp(probe.role, probe.address, outcome.reply);
    Judged(TheJudge.ProbeOutcome(probe.role, outcome.reply), at);
}

void DestinationDiagnosis::PingCounted(const PingOutcome& outcome) {
    if (outcome.role != ProbeRole::Destination)
        return;
    // An outcome without an address keeps the last one known. When the address is new, its path is
    // read before the outcome is judged, so the judge already has the path that belongs to it.
    if (!outcome.address.isEmpty() && outcome.address != Address) {
        Address = outcome.address;
        ReadPath();
    }
    // Rebuilt from the outcome's own times rather than read now, so the verdict is dated to the
    // ping that caused it.
    const ClockReading at{TDateTime(), outcome.outcomeUtc, outcome.elapsedMs};
    Judged(TheJudge.DestinationOutcome(outcome.reply, outcome.elapsedMs), at);
}

// Reads the path to the current address and acts only on a difference in state, interface name or
// gateway, so repeated notices of an unchanged path add no lines and restart no search.
void DestinationDiagnosis::ReadPath() {
    if (!Running || Address.isEmpty())
        return;
    LocalPathReading now;
    if (Hub.Paths)
        now = Hub.Paths->Read(Address.toStdString(), Path.interfaceIndex);
    if (PathRead && now.state == Path.state && now.interfaceName == Path.interfaceName &&
        now.gateway == Path.gateway)
        return;
    // Both comparisons need the old reading and so must come before Path is overwritten. The first
    // reading sets both; a link that comes back with the same gateway sets only cameUp, which
    // searches for the hop again but leaves the gateway's probe alone.
    const bool otherGateway = !PathRead || now.gateway != Path.gateway;
    const bool cameUp = !PathRead || (now.state == LocalPath::Up && Path.state != LocalPath::Up);
    Path = now;
    PathRead = true;
    const ClockReading at = Hub.TheClock.Read();
    Hub.Write(RecordLine::Path(Destination, at, Path.state,
                               QString::fromStdString(Path.interfaceName),
                               QString::fromStdString(Path.gateway)),
              false);
    if (otherGateway) {
        // ProbeDone takes the address from the probe when the outcome arrives, so a request still
        // out to the old gateway is cancelled before the address changes and cannot be counted for
        // the new one.
        if (Gateway.ping->PingPending())
            Gateway.ping->CancelPing();
        if (Metrics && !Gateway.address.isEmpty())
            Metrics->PathUp(ProbeRole::Gateway, QString(), false);
        Gateway.address = QString::fromStdString(Path.gateway);
    }
    Judged(TheJudge.LocalPathRead(Path.state, !Path.gateway.empty()), at);
    if (Path.gateway.empty()) {
        // On this machine's own link: no router to look past.
        if (FoundHop || !HopSearched) {
            // Clearing HopSearched makes HopSearchEnded treat this as a first search, so the empty
            // result is recorded and judged. Once that is done, further readings without a gateway
            // skip this block.
            Search = HopSearch();
            HopSearched = false;
            HopSearchEnded();
        }
    } else if (otherGateway || cameUp) {
        StartHopSearch();
    }
}

void DestinationDiagnosis::StartHopSearch() {
    if (Path.gateway.empty() || Address.isEmpty())
        return;
    // Watching the hop and searching for it use the same component, so a watching request still
    // out must go before the first step of the search is sent.
    if (Hop.ping->PingPending())
        Hop.ping->CancelPing();
    Search.Start(Path.gateway);
    StartProbe(Hop, Address, Search.Ttl(), true);
}

// Takes over the search's result. The time is noted even when nothing changed or nothing was
// found, so the hourly wait starts anew; a first search is recorded either way, with an empty
// address and TTL 0 when there is no hop.
void DestinationDiagnosis::HopSearchEnded() {
    const bool first = !HopSearched;
    HopSearched = true;
    HopSearchedAtMs = Hub.TheClock.ElapsedMs();
    const std::optional<HopSearch::Hop>& found = Search.Found();
    // Found again where it was: nothing new to tell.
    if (!first && found.has_value() == FoundHop.has_value() && (!found || *found == *FoundHop))
        return;
    // The old hop is withdrawn from the metrics before FoundHop is replaced; the new one appears
    // there with its first probe outcome.
    if (Metrics && FoundHop)
        Metrics->PathUp(ProbeRole::ProviderHop, QString(), false);
    FoundHop = found;
    Hop.address = found ? QString::fromStdString(found->address) : QString();
    const ClockReading at = Hub.TheClock.Read();
    Hub.Write(RecordLine::Hop(Destination, at, Hop.address, found ? found->ttl : 0), false);
    Judged(TheJudge.ProviderHopFound(found.has_value()), at);
}

void DestinationDiagnosis::Slept(const Sleep& sleep) {
    if (!Running)
        return;
    Judged(TheJudge.Slept(sleep.durationMs, sleep.foundAt.elapsedMs), sleep.foundAt);
}

// The common end of every piece of evidence: without an event nothing happens. The end of an
// outage goes to the record and the metrics but is not displayed; other events are displayed too.
void DestinationDiagnosis::Judged(const std::optional<VerdictEvent>& event,
                                  const ClockReading& at) {
    if (!event)
        return;
    // A verdict given and a final one reach the disk, as the outage's lines do.
    Hub.Write(RecordLine::Judged(Destination, at, *event),
              event->what != VerdictEvent::What::Changed);
    if (event->what == VerdictEvent::What::Ended) {
        if (Metrics)
            Metrics->OutageJudged(event->verdict);
        return;
    }
    Hub.Say(VerdictLine(*event));
}

// Words the verdict from Path and Hop as they stand now, not from the event, so it must be called
// before either changes again. Each arg() applies to the literal alone, so a percent sign in the
// destination's name is left as it is.
QString DestinationDiagnosis::VerdictLine(const VerdictEvent& event) const {
    const QString unreachable = Destination + QStringLiteral(" unreachable: ");
    const QString router = QString::fromStdString(Path.gateway);
    const QString interface = QString::fromStdString(Path.interfaceName);
    switch (event.verdict) {
    case Verdict::Asleep:
        return unreachable +
               QStringLiteral("this machine was asleep: the failures are not counted as an outage");
    case Verdict::Local:
        switch (Path.state) {
        case LocalPath::NoRoute:
            return unreachable +
                   QStringLiteral("this machine has no route to it: the fault is on this machine");
        case LocalPath::InterfaceDown:
            return unreachable + QStringLiteral("the interface %1 is down: the fault is on this "
                                                "machine")
                                     .arg(interface);
        case LocalPath::NoCarrier:
            return unreachable + QStringLiteral("the interface %1 has no carrier (cable out, "
                                                "Wi-Fi gone): the fault is on this machine")
                                     .arg(interface);
        case LocalPath::NoAddress:
            return unreachable + QStringLiteral("the interface %1 has no address: the fault is "
                                                "on this machine")
                                     .arg(interface);
        // These states name no local fault, so a Local verdict met with one of them falls through
        // to the general sentence below.
        case LocalPath::Unknown:
        case LocalPath::Up:
            break;
        }
        return unreachable + QStringLiteral("the fault is on this machine");
    case Verdict::Router:
        return unreachable + QStringLiteral("the router %1 does not answer either: the fault is "
                                            "at the router")
                                 .arg(router);
    // The two-argument arg() fills both places in one pass. With chained calls, a router written
    // as fe80::1%2 would have its own %2 replaced by the hop's address.
    case Verdict::Provider:
        return unreachable + QStringLiteral("the router %1 answers, the provider's first hop %2 "
                                            "does not: the fault is at the provider")
                                 .arg(router, Hop.address);
    case Verdict::Beyond:
        return unreachable + QStringLiteral("the router %1 and the provider's first hop %2 "
                                            "answer: the fault is beyond the provider's first hop")
                                 .arg(router, Hop.address);
    case Verdict::Unknown:
        break;
    }
    return unreachable + QStringLiteral("not enough evidence yet to tell where the fault is");
}

} // namespace tarvelo
