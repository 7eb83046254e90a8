#include "figures.h"

#include <algorithm>

namespace tarvelo::report {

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
    explicit OutageRule(std::vector<Outage>& out) : Out(out) {}

    void Failure(const Ping& ping) {
        if (Run == 0) {
            Current = Outage();
            Current.FirstFailure = ping.When();
        } else {
            Current.DamagedWithin += ping.DamagedBefore;
        }
        ++Run;
        Current.Failures = Run;
        Current.End = ping.When();
        Current.EndElapsed = ping.ElapsedMs;
        if (Run == 3) {
            Current.Start = ping.When();
            Current.StartElapsed = ping.ElapsedMs;
            Current.Measured = ping.Measured;
        }
    }

    void Reply(const Ping& ping) {
        if (Run >= 3) {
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
        Run = 0;
    }

private:
    std::vector<Outage>& Out;
    std::uint64_t Run = 0;
    Outage Current;
};

} // namespace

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
    auto endTest = [&] {
        TestSpan& test = f.Tests.back();
        test.Monitored = test.Measured ? lastElapsed - firstElapsed : test.Last - test.First;
        if (test.Monitored < 0)
            test.Monitored = 0;
        f.Monitored += test.Monitored;
        f.UnmeasuredTests += !test.Measured;
    };
    for (const Ping& ping : pings) {
        const std::int64_t when = ping.When();
        if (ping.NewTest) {
            if (!f.Tests.empty()) {
                rule.Stop(Outage::Ending::TestEnded, 0);
                endTest();
            }
            TestSpan test;
            test.First = test.Last = when;
            test.Measured = ping.Measured;
            f.Tests.push_back(test);
            firstElapsed = ping.ElapsedMs;
            havePrevious = false;
        }
        TestSpan& test = f.Tests.back();
        ++test.Pings;
        test.First = std::min(test.First, when);
        test.Last = std::max(test.Last, when);
        test.Measured = test.Measured && ping.Measured;
        lastElapsed = ping.ElapsedMs;
        f.First = std::min(f.First, when);
        f.Last = std::max(f.Last, when);

        if (!ping.IsReply()) {
            ++f.Failures;
            rule.Failure(ping);
            continue;
        }
        ++f.Responses;
        rule.Reply(ping);
        rtts.push_back(ping.RttUs);
        f.Rtt.Sum += ping.RttUs;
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

    for (const Outage& outage : f.Outages)
        f.OutageTime += outage.Duration();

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
