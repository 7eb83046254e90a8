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
    // A reply of 20 to 60 ms every so many (0: none).
    std::uint64_t SpikeEvery = 997;
    std::string Destination = "127.0.0.1";
    std::uint32_t Seed = 1;

    bool IsFailure(std::uint64_t ping) const;
    std::int64_t TimeOf(std::uint64_t ping) const { return StartMs + ping * IntervalMs; }
};

// The whole record as text.
std::string WriteRecord(const RecordScript& script);
// Written to a file; false when it cannot be.
bool WriteRecordFile(const RecordScript& script, const std::string& path);

// The record behind the picture in the README: a working day at one ping
// every five seconds with a few outages, lone failures and spikes.
RecordScript SampleScript();

} // namespace tarvelo::test
