#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::report {

// One ping outcome read from a record line.
struct Ping {
    std::int64_t Time = 0;           // UTC, milliseconds since 1970
    std::uint32_t Status = 0;        // 0 for a reply
    std::uint32_t RttUs = 0;         // round-trip time of a reply, microseconds
    std::uint32_t DamagedBefore = 0; // damaged lines between this ping and the one before
    bool NewTest = false;            // first ping of a test (see Record)

    bool IsReply() const { return Status == 0; }
};

// A line that could not be read, with what is wrong with it.
struct DamagedLine {
    std::uint64_t Line = 0; // 1-based, the header is line 1
    std::string Reason;
};

// A destination as typed and the address pinged, with the pings that had them.
struct Target {
    std::string Destination;
    std::string Address;
    std::uint64_t Pings = 0;
};

// Status codes of the failures, with the record's text for each (the first
// text seen) and how many pings had it.
struct StatusCount {
    std::string Text;
    std::uint64_t Pings = 0;
};

// The per-ping record: a CSV file (RFC 4180, UTF-8) whose first line is the
// header naming at least the columns time, sequence, destination, address,
// status, status_text and rtt_us, in any order, and one line per ping after
// it. Columns the header names beyond these, and fields a line has beyond
// the header's, are read past.
//
// A file whose first line is not such a header is not a record at all. After
// it, every line is either a ping or damaged: too few fields, a time or number
// that does not parse, a quote left open at the end of the line, a reply (status
// 0) without a round-trip time, or a last line the file ends inside (no line
// end: the writer was cut off, so even a line that looks whole may be cut).
// Damaged lines are counted, never read as pings.
//
// Several tests appended to one file make one record. A test starts at the
// first ping, wherever the sequence number does not grow (a new test counts
// from 0 again), and after a copy of the header line further down (files
// joined end to end).
struct Record {
    std::vector<Ping> Pings;
    std::uint64_t Lines = 0;               // lines in the file, the header included
    std::uint64_t Damaged = 0;             // all damaged lines
    std::uint32_t DamagedAtEnd = 0;        // damaged lines after the last ping
    std::vector<DamagedLine> FirstDamaged; // the first MaxListedDamaged of them
    std::vector<Target> Targets;           // in order of first appearance
    std::map<std::uint32_t, StatusCount> FailureStatuses;

    static constexpr std::size_t MaxListedDamaged = 20;
};

// What reading made of a file.
struct ReadResult {
    bool IsRecord = false;
    std::uint64_t BadLine = 0; // when not a record: the line that shows it
    std::string Problem;       // when not a record: what is wrong, one sentence
    Record Data;
};

// The header line the monitors write.
extern const char* const RecordHeader;

ReadResult ParseRecord(std::string_view text);

} // namespace tarvelo::report
