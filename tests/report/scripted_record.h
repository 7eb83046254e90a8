#pragma once

// Per-ping records made to a script, written as the monitors write them:
// the header, then one line per ping at a fixed interval (with the time its
// outcome was counted and the monitor's clock then), replies with
// round-trip times that wander around a millisecond (with a tall spike now
// and then), and failures exactly where the script puts them. Used by the
// browser test, the benchmark and the sample picture.

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelo::test {

struct RecordScript {
    std::uint64_t Pings = 10000;
    std::int64_t StartMs = 1797148800000; // 2026-12-13T08:00:00.000Z
    std::int64_t IntervalMs = 1000;
    // A failed ping is counted this long after its tick (a reply after its
    // round trip); the monitor's clock that does not jump starts at
    // ElapsedStartMs.
    std::int64_t TimeoutMs = 800;
    std::int64_t ElapsedStartMs = 86400000;
    // Runs of failed pings: the first ping's number and how many.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> FailureRuns;
    // Besides those, one failed ping every so many (0: none).
    std::uint64_t LoneFailureEvery = 0;
    // Replies take this long and up to 0.9 ms more.
    std::uint32_t RttBaseUs = 700;
    // A reply of 20 to 60 ms every so many (0: none).
    std::uint64_t SpikeEvery = 997;
    std::string Destination = "127.0.0.1";
    std::uint32_t Seed = 1;

    // A record of a monitor that tells where outages were: with each ping,
    // a probe of the gateway and of the provider's first hop, answered or
    // not as the run of failures it falls in has it, and the verdicts. One
    // verdict per run of FailureRuns, in the same order: "router" (neither
    // probe answers), "provider" (the gateway answers, the hop does not),
    // "beyond" (both answer), "local" (no carrier: neither answers),
    // "asleep" (the machine slept for SleepMs just before the run: its first
    // ping comes that much later).
    std::vector<std::string> RunVerdicts;
    std::string Gateway = "192.0.2.1";
    std::string ProviderHop = "198.51.100.1";
    std::int64_t SleepMs = 600000;

    bool IsFailure(std::uint64_t ping) const;
    // The verdict of the run that the ping falls in ("" when none).
    std::string VerdictOf(std::uint64_t ping) const;
    // Its tick: one interval after the one before, and a sleep later
    // after the sleep before an "asleep" run.
    std::int64_t TimeOf(std::uint64_t ping) const;
};

// The whole record as text.
std::string WriteRecord(const RecordScript& script);
// Written to a file; false when it cannot be.
bool WriteRecordFile(const RecordScript& script, const std::string& path);

// The record behind the picture in the README: a working day at one ping
// every five seconds with a few outages, lone failures and spikes.
RecordScript SampleScript();
// The same day for a monitor that tells where outages were: one outage of
// each verdict.
RecordScript DiagnosedSampleScript();

} // namespace tarvelo::test
