/*
 * Computes a report's figures from a parsed record: outages, tests, monitored time, round-trip
 * statistics and the verdicts on where outages were. ComputeFigures makes one pass over the pings,
 * feeding OutageRule and the test totals, and advances through the events alongside. For a
 * diagnosed record it then replays the lines through one OutageJudge per destination, gives each
 * outage its verdict and sets aside those of a sleeping machine before adding up outage times.
 * Pings, probes and events are tied together by their After counts, so the searches and merges
 * here need them in file order.
 */
#include "figures.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace tarvelo::report {

// Adding 99 before dividing rounds up in integers: 20 values at 95 percent give (1900 + 99) / 100
// = 19, the 19th value. For an even count the median is the lower of the middle two. An empty
// vector has no element to return.
std::uint32_t NearestRank(const std::vector<std::uint32_t>& sorted, unsigned percent) {
    const std::uint64_t n = sorted.size();
    std::uint64_t rank = (n * percent + 99) / 100;
    if (rank < 1)
        rank = 1;
    return sorted[rank - 1];
}

namespace {

// Follows the monitoring rule over consecutive pings of one test.
class OutageRule {
public:
    // Keeps a reference to the vector, which must outlive the rule.
    explicit OutageRule(std::vector<Outage>& out) : Out(out) {}

    void Failure(const Ping& ping, std::uint64_t index) {
        // Damaged lines before the first failure lie outside the run and are not counted; those
        // before a later failure lie within it.
        if (Run == 0) {
            Current = Outage();
            Current.FirstFailure = ping.When();
            Current.FirstPing = index;
        } else {
            Current.DamagedWithin += ping.DamagedBefore;
        }
        ++Run;
        Current.Failures = Run;
        // Moved along with every failure, so that Stop can keep an unfinished outage without
        // further work.
        Current.End = ping.When();
        Current.EndElapsed = ping.ElapsedMs;
        Current.LastPing = index;
        // The outage begins here and not at the first failure. With failures at 1000, 2000 and
        // 3000 and a reply at 4000, it lasts from 3000 to 4000.
        if (Run == 3) {
            Current.DeclaredPing = index;
            Current.Start = ping.When();
            Current.StartElapsed = ping.ElapsedMs;
            Current.Measured = ping.Measured;
        }
    }

    // A run of one or two failures is dropped without a trace. Otherwise the reply becomes the
    // end, and the outage stays Measured only if the reply has the monitor's clock as well.
    void Reply(const Ping& ping, std::uint64_t index) {
        if (Run >= 3) {
            Current.LastPing = index;
            Current.End = ping.When();
            Current.EndElapsed = ping.ElapsedMs;
            Current.Measured = Current.Measured && ping.Measured;
            Current.DamagedWithin += ping.DamagedBefore;
            Current.Ended = Outage::Ending::Reply;
            Out.push_back(Current);
        }
        Run = 0;
    }

    // The test or the record ends; an outage still running is kept as it stands.
    void Stop(Outage::Ending how, std::uint64_t damagedAfter) {
        if (Run >= 3) {
            Current.Ended = how;
            Current.DamagedWithin += damagedAfter;
            Out.push_back(Current);
        }
        // Failures on either side of a test boundary must not add up to one run.
        Run = 0;
    }

private:
    std::vector<Outage>& Out;
    std::uint64_t Run = 0;
    Outage Current;
};

// Gives each outage the last verdict on its destination from the line after
// the failure that declared it to the line after the ping that ended it.
void AssignVerdicts(const Record& record, const std::vector<VerdictLine>& judgements,
                    std::vector<Outage>& outages) {
    for (Outage& o : outages) {
        const std::string& destination =
            record.Targets[record.TargetOf(o.DeclaredPing)].Destination;
        auto it = std::lower_bound(
            judgements.begin(), judgements.end(), o.DeclaredPing + 1,
            [](const VerdictLine& j, std::uint64_t after) { return j.After < after; });
        for (; it != judgements.end() && it->After <= o.LastPing + 1; ++it) {
            if (it->Destination == destination)
                o.Where = it->Where;
        }
    }
}

} // namespace

std::vector<VerdictLine> RecordedVerdicts(const Record& record) {
    std::vector<VerdictLine> out;
    for (const Event& e : record.Events) {
        if (e.Kind == EventKind::Verdict)
            out.push_back({e.After, record.Names[e.Destination], e.Where, e.Stage,
                           e.Stage == VerdictStage::Ended ? e.DurationMs : 0});
    }
    return out;
}

std::vector<VerdictLine> ReplayVerdicts(const Record& record) {
    std::vector<VerdictLine> out;
    // The transparent comparison lets find take a string_view without building a string. A judge
    // is made when its destination first appears.
    std::map<std::string, OutageJudge, std::less<>> judges;
    auto judge = [&](std::string_view destination) -> OutageJudge& {
        auto found = judges.find(destination);
        if (found == judges.end())
            found = judges.emplace(std::string(destination), OutageJudge()).first;
        return found->second;
    };
    auto add = [&](std::uint64_t after, std::string_view destination,
                   const std::optional<VerdictEvent>& event) {
        if (event)
            out.push_back(
                {after, std::string(destination), event->verdict, event->what, event->durationMs});
    };
    const std::vector<ProbePing>& probes = record.Probes;
    const std::vector<Event>& events = record.Events;
    std::size_t p = 0, e = 0;
    // Runs one step past the last ping, so that probes and events written after it are fed as
    // well.
    for (std::uint64_t i = 0; i <= record.Pings.size(); ++i) {
        // A new test is a new run of the monitor: its judges start afresh,
        // with the lines written before its first ping.
        if (i < record.Pings.size() && record.Pings[i].NewTest)
            judges.clear();
        // The probes and events before ping i, in file order.
        for (;;) {
            const bool probeNext = p < probes.size() && probes[p].After <= i;
            const bool eventNext = e < events.size() && events[e].After <= i;
            // An event waits until the probes written before it have been taken: with ProbesBefore
            // 3 and p at 2, a probe goes first. When no probe is due, the event goes at once.
            if (eventNext && (!probeNext || events[e].ProbesBefore <= p)) {
                const Event& ev = events[e++];
                const std::string& destination = record.Names[ev.Destination];
                switch (ev.Kind) {
                case EventKind::Sleep:
                    // It concerns every destination.
                    for (auto& [name, j] : judges)
                        add(i, name, j.Slept(ev.DurationMs, ev.ElapsedMs));
                    break;
                case EventKind::Path:
                    add(i, destination, judge(destination).LocalPathRead(ev.Local, ev.HasGateway));
                    break;
                case EventKind::Hop:
                    add(i, destination, judge(destination).ProviderHopFound(!ev.Address.empty()));
                    break;
                // These are not fed to the judge. Recorded verdicts in particular are results,
                // which the replay works out anew.
                case EventKind::Late:
                case EventKind::Verdict:
                    break;
                }
            } else if (probeNext) {
                const ProbePing& probe = probes[p++];
                const std::string& destination = record.Names[probe.Destination];
                add(i, destination, judge(destination).ProbeOutcome(probe.Part, probe.Answered()));
            } else {
                break;
            }
        }
        if (i == record.Pings.size())
            break;
        const Ping& ping = record.Pings[i];
        const std::string& destination = record.Targets[record.TargetOf(i)].Destination;
        add(i + 1, destination,
            judge(destination)
                .DestinationOutcome(ping.IsReply(), ping.Measured ? ping.ElapsedMs : ping.When()));
    }
    return out;
}

HopEvidence EvidenceDuring(const Record& record, const Outage& outage, Role role) {
    HopEvidence evidence;
    if (record.Pings.empty())
        return evidence;
    const std::string& destination =
        record.Targets[record.TargetOf(outage.DeclaredPing)].Destination;
    // The probes must be in order of After for this search.
    auto it =
        std::lower_bound(record.Probes.begin(), record.Probes.end(), outage.FirstPing,
                         [](const ProbePing& p, std::uint64_t after) { return p.After < after; });
    // Up to the reply that ended it, or to the last failure and the probes
    // after it.
    const std::uint64_t end =
        outage.Ended == Outage::Ending::Reply ? outage.LastPing : outage.LastPing + 1;
    // From the tick of the first failure: not the probes of the tick before,
    // written after its reply.
    const std::int64_t from = record.Pings[outage.FirstPing].Time;
    for (; it != record.Probes.end() && it->After < end; ++it) {
        // Probes of several roles and destinations are interleaved in the record, so each one is
        // matched on both.
        if (it->Part != role || it->When < from || record.Names[it->Destination] != destination)
            continue;
        ++evidence.Probes;
        evidence.Answered += it->Answered();
        evidence.Address = record.Names[it->Address];
    }
    return evidence;
}

// The first ping must have NewTest set, because each ping is added to the latest test. A record
// without pings returns all zeros, and its events are not counted either.
Figures ComputeFigures(const Record& record) {
    Figures f;
    const std::vector<Ping>& pings = record.Pings;
    f.Attempts = pings.size();
    if (pings.empty())
        return f;

    std::vector<std::uint32_t> rtts;
    rtts.reserve(pings.size());
    OutageRule rule(f.Outages);
    f.First = f.Last = pings.front().When();
    bool havePrevious = false; // a reply before this one in the same test
    std::uint32_t previous = 0;
    // The monitor's clock at the first and the last ping of the test.
    std::int64_t firstElapsed = 0, lastElapsed = 0;
    // The time this machine slept between the test's first and last ping.
    std::int64_t testSleep = 0;
    // Sleep is taken out of the monitored total but stays in the test's own Monitored. A test of
    // 60000 with 20000 asleep adds 40000 to Monitored and 20000 to SleepTime; a sleep longer than
    // the test counts only up to the test's length.
    auto endTest = [&] {
        TestSpan& test = f.Tests.back();
        test.Monitored = test.Measured ? lastElapsed - firstElapsed : test.Last - test.First;
        if (test.Monitored < 0)
            test.Monitored = 0;
        f.Monitored += std::max<std::int64_t>(0, test.Monitored - testSleep);
        f.SleepTime += std::min(test.Monitored, testSleep);
        f.UnmeasuredTests += !test.Measured;
    };
    // The events before ping `index` (all that are left, at the end).
    std::size_t nextEvent = 0;
    // Each event is consumed once. Every sleep is counted, but its time goes to a test only when
    // it lies between two pings of that test.
    auto eventsBefore = [&](std::uint64_t index, bool withinTest) {
        for (; nextEvent < record.Events.size() && record.Events[nextEvent].After <= index;
             ++nextEvent) {
            const Event& e = record.Events[nextEvent];
            if (e.Kind == EventKind::Sleep) {
                ++f.Sleeps;
                if (withinTest && e.After == index)
                    testSleep += e.DurationMs;
            } else if (e.Kind == EventKind::Late) {
                ++f.LateReplies;
            }
        }
    };
    for (std::uint64_t index = 0; index < pings.size(); ++index) {
        const Ping& ping = pings[index];
        const std::int64_t when = ping.When();
        eventsBefore(index, index > 0 && !ping.NewTest);
        if (ping.NewTest) {
            // The old test must be closed before the new one is added, since endTest works on the
            // last test and on the clocks and sleep reset below.
            if (!f.Tests.empty()) {
                rule.Stop(Outage::Ending::TestEnded, 0);
                endTest();
            }
            TestSpan test;
            test.First = test.Last = when;
            test.Measured = ping.Measured;
            f.Tests.push_back(test);
            firstElapsed = ping.ElapsedMs;
            testSleep = 0;
            havePrevious = false;
        }
        TestSpan& test = f.Tests.back();
        ++test.Pings;
        // The wall clock can be set back, so the earliest time need not be the first ping's.
        test.First = std::min(test.First, when);
        test.Last = std::max(test.Last, when);
        test.Measured = test.Measured && ping.Measured;
        lastElapsed = ping.ElapsedMs;
        f.First = std::min(f.First, when);
        f.Last = std::max(f.Last, when);

        if (!ping.IsReply()) {
            ++f.Failures;
            rule.Failure(ping, index);
            continue;
        }
        ++f.Responses;
        rule.Reply(ping, index);
        rtts.push_back(ping.RttUs);
        f.Rtt.Sum += ping.RttUs;
        // Failures leave previous as it is, so two replies with failures between them still form a
        // pair. The comparison avoids unsigned wrap-around: 12000 followed by 9500 adds 2500.
        if (havePrevious) {
            ++f.Rtt.JitterPairs;
            f.Rtt.JitterSum +=
                ping.RttUs > previous ? ping.RttUs - previous : previous - ping.RttUs;
        }
        havePrevious = true;
        previous = ping.RttUs;
    }
    rule.Stop(Outage::Ending::RecordEnded, record.DamagedAtEnd);
    endTest();
    eventsBefore(pings.size(), false);

    if (record.Diagnosed()) {
        // The verdicts must be in place before the split. An outage without one does not equal
        // Asleep and stays in Outages, and the stable partition keeps both lists in their order.
        AssignVerdicts(record, ReplayVerdicts(record), f.Outages);
        const auto asleep =
            std::stable_partition(f.Outages.begin(), f.Outages.end(),
                                  [](const Outage& o) { return o.Where != Verdict::Asleep; });
        f.AsleepOutages.assign(asleep, f.Outages.end());
        f.Outages.erase(asleep, f.Outages.end());
    }
    // Summed after the split, so that outages of a sleeping machine stay out of OutageTime.
    for (const Outage& outage : f.Outages)
        f.OutageTime += outage.Duration();
    for (const Outage& outage : f.AsleepOutages)
        f.AsleepOutageTime += outage.Duration();

    // Sorting waits until here because jitter needed the replies in record order. Without replies
    // the fields stay zero, as NearestRank needs at least one value.
    if (!rtts.empty()) {
        std::sort(rtts.begin(), rtts.end());
        f.Rtt.Count = rtts.size();
        f.Rtt.Min = rtts.front();
        f.Rtt.Max = rtts.back();
        f.Rtt.Median = NearestRank(rtts, 50);
        f.Rtt.P95 = NearestRank(rtts, 95);
        f.Rtt.P99 = NearestRank(rtts, 99);
    }
    return f;
}

} // namespace tarvelo::report
