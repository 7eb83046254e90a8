#pragma once

#include "record.h"

#include <cstdint>
#include <vector>

namespace tarvelo::report {

// An outage, by the monitoring rule: the third failed ping in a row declares
// it, the next reply ends it. It lasts from the declaration to that reply (as
// the monitors' log measures it). One still running when its test or the
// whole record ends is shown up to the last failure, and marked.
struct Outage {
    enum class Ending { Reply, TestEnded, RecordEnded };

    std::int64_t Start = 0; // time of the third failure
    std::int64_t End = 0;   // time of the reply; when not ended, of the last failure
    std::int64_t FirstFailure = 0;
    std::uint64_t Failures = 0;      // failed pings of the run, the first two included
    std::uint64_t DamagedWithin = 0; // damaged lines among them (their outcome is unknown)
    Ending Ended = Ending::Reply;

    // Zero when the clock was set back meanwhile.
    std::int64_t Duration() const { return End > Start ? End - Start : 0; }
};

// One test: a run of pings whose sequence number grows.
struct TestSpan {
    std::int64_t First = 0;
    std::int64_t Last = 0;
    std::uint64_t Pings = 0;
};

// Round-trip times in microseconds, from every reply in the record.
// Percentiles (the median too) by nearest rank: the P-th percentile of n
// sorted values is the value at rank ceil(P/100 x n), so always one of the
// times measured. Jitter is the mean absolute difference between the round
// trip of each reply and that of the reply before it in the same test.
struct RoundTrip {
    std::uint64_t Count = 0;
    std::uint32_t Min = 0;
    std::uint32_t Median = 0;
    std::uint32_t P95 = 0;
    std::uint32_t P99 = 0;
    std::uint32_t Max = 0;
    std::uint64_t Sum = 0;
    std::uint64_t JitterPairs = 0;
    std::uint64_t JitterSum = 0;
};

struct Figures {
    std::uint64_t Attempts = 0;
    std::uint64_t Responses = 0;
    std::uint64_t Failures = 0;
    // The period: from the earliest to the latest ping time.
    std::int64_t First = 0;
    std::int64_t Last = 0;
    // The time monitored: each test from its first to its last ping, added
    // up; the time between tests is not watched. Availability is the share of
    // it outside outages.
    std::int64_t Monitored = 0;
    std::int64_t OutageTime = 0;
    std::vector<TestSpan> Tests;
    std::vector<Outage> Outages;
    RoundTrip Rtt;
};

// The P-th percentile (0 < P <= 100) of sorted values, by nearest rank; the
// values must not be empty.
std::uint32_t NearestRank(const std::vector<std::uint32_t>& sorted, unsigned percent);

Figures ComputeFigures(const Record& record);

} // namespace tarvelo::report
