#pragma once

#include "record.h"

#include "verdict/outage_judge.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelo::report {

// An outage, by the monitoring rule: the third failed ping in a row declares
// it, the next reply ends it. It lasts from the declaration to that reply, as
// the monitors' log measures it: from the third failure's outcome to the
// reply's, on the monitor's clock that does not jump (elapsed_ms), so the wall
// clock being set meanwhile changes nothing. A record without that clock
// (Measured false) has only the pings' ticks, and the outage is measured from
// tick to tick. One still running when its test or the whole record ends is
// shown up to the last failure, and marked.
struct Outage {
    enum class Ending { Reply, TestEnded, RecordEnded };

    std::int64_t Start = 0; // when the third failure was counted (Ping::When)
    std::int64_t End = 0;   // when the reply was; when not ended, the last failure
    std::int64_t FirstFailure = 0;
    std::int64_t StartElapsed = 0; // the monitor's clock at Start and End (if Measured)
    std::int64_t EndElapsed = 0;
    std::uint64_t Failures = 0;      // failed pings of the run, the first two included
    std::uint64_t DamagedWithin = 0; // damaged lines among them (their outcome is unknown)
    Ending Ended = Ending::Reply;
    bool Measured = false;
    // Its pings in Record::Pings: the first failure, the third (which
    // declared it) and the last one (the reply that ended it, or the last
    // failure).
    std::uint64_t FirstPing = 0;
    std::uint64_t DeclaredPing = 0;
    std::uint64_t LastPing = 0;
    // Where it was, by the monitor's last verdict on it; none in a record
    // without them.
    std::optional<Verdict> Where;

    // Never below zero (a wall clock set back between two ticks).
    std::int64_t Duration() const {
        const std::int64_t d = Measured ? EndElapsed - StartElapsed : End - Start;
        return d > 0 ? d : 0;
    }
};

// One test: a run of pings whose sequence number grows.
struct TestSpan {
    std::int64_t First = 0; // Ping::When of its first and last ping
    std::int64_t Last = 0;
    std::uint64_t Pings = 0;
    // The time it watched: from its first ping's outcome to its last one's
    // on the monitor's clock that does not jump, where the record has it
    // (Measured); from the first tick to the last otherwise.
    std::int64_t Monitored = 0;
    bool Measured = false;
    // The wall clock was set during the test: its times on the wall clock
    // span a second or more more or less than the time it watched.
    bool ClockSet() const {
        const std::int64_t wall = Last - First;
        return Measured && (wall - Monitored >= 1000 || Monitored - wall >= 1000);
    }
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
    // The period: from the earliest to the latest ping time (Ping::When).
    std::int64_t First = 0;
    std::int64_t Last = 0;
    // The time monitored: each test's Monitored, added up; the time between
    // tests is not watched. Availability is the share of it outside outages.
    std::int64_t Monitored = 0;
    // Tests measured between ticks: the record (or part of it) lacks the
    // outcome's clock.
    std::uint64_t UnmeasuredTests = 0;
    std::int64_t OutageTime = 0;
    std::vector<TestSpan> Tests;
    // The outages, apart from those of a machine that was asleep: their
    // time is neither downtime nor time monitored.
    std::vector<Outage> Outages;
    std::vector<Outage> AsleepOutages;
    std::int64_t AsleepOutageTime = 0;
    // This machine's sleeps, and the time they took within tests (left out
    // of Monitored).
    std::uint64_t Sleeps = 0;
    std::int64_t SleepTime = 0;
    std::uint64_t LateReplies = 0;
    RoundTrip Rtt;
};

// A verdict on an outage of a destination, and where it came in the file:
// after the destination's first `After` pings.
struct VerdictLine {
    std::uint64_t After = 0;
    std::string Destination;
    Verdict Where = Verdict::Unknown;
    VerdictStage Stage = VerdictStage::Declared;
    std::int64_t DurationMs = 0; // the outage's, with Ended
};
// The verdicts the record's verdict lines hold.
std::vector<VerdictLine> RecordedVerdicts(const Record& record);
// The verdicts the rule gives when the record's lines are fed to it in file
// order, one OutageJudge per destination, as the monitor fed them while it
// ran: the verdicts of the outages on the report. Each test starts afresh.
std::vector<VerdictLine> ReplayVerdicts(const Record& record);

// What a hop's probes said while an outage lasted: those from the tick of
// its first failed ping up to the reply that ended it (or to the end of the
// test): how many were answered, and the hop they went to.
struct HopEvidence {
    std::uint64_t Probes = 0;
    std::uint64_t Answered = 0;
    std::string Address; // the last one probed; empty when none was
};
HopEvidence EvidenceDuring(const Record& record, const Outage& outage, Role role);

// The P-th percentile (0 < P <= 100) of sorted values, by nearest rank; the
// values must not be empty.
std::uint32_t NearestRank(const std::vector<std::uint32_t>& sorted, unsigned percent);

Figures ComputeFigures(const Record& record);

} // namespace tarvelo::report
