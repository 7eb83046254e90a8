#pragma once

#include "verdict/verdict.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo::report {

// The part a ping plays (its line's `role`): the destination's own ping, or
// a probe the monitor sent on the destination's behalf to its gateway or to
// the provider's first hop.
using Role = ProbeRole;

// One ping outcome read from a record line.
struct Ping {
    std::int64_t Time = 0;           // its tick, UTC, milliseconds since 1970
    std::int64_t OutcomeTime = 0;    // when its outcome was counted, likewise (if Measured)
    std::int64_t ElapsedMs = 0;      // the monitor's clock that does not jump, then (if Measured)
    std::uint32_t Status = 0;        // 0 for a reply
    std::uint32_t RttUs = 0;         // round-trip time of a reply, microseconds
    std::uint32_t DamagedBefore = 0; // damaged lines between this ping and the one before
    bool NewTest = false;            // first ping of a test (see Record)
    bool Measured = false;           // the line has outcome_time and elapsed_ms

    bool IsReply() const { return Status == 0; }
    // When the monitor counted it: its outcome's time, or, in a record
    // without it, its tick's.
    std::int64_t When() const { return Measured ? OutcomeTime : Time; }
};

// A probe's ping: one the monitor sent to a hop on the way to a destination
// (its gateway, or the provider's first hop), to tell where an outage was.
// Not one of the destination's pings: it counts in none of their figures.
struct ProbePing {
    std::int64_t When = 0;         // as Ping::When
    std::int64_t ElapsedMs = 0;    // the monitor's clock then (if Measured)
    std::uint64_t After = 0;       // the destination's pings before it in the file
    std::uint32_t Status = 0;      // the engine's status code
    std::uint32_t RttUs = 0;       // its round trip, if HasRtt
    std::uint32_t Destination = 0; // the destination it serves: Record::Names[Destination]
    std::uint32_t Address = 0;     // the hop probed: Record::Names[Address]
    Role Part = Role::Gateway;
    bool HasRtt = false;
    bool Measured = false;

    // A gateway answers with a reply; the provider's first hop with the
    // time-exceeded error that its hop limit was made for (or a reply).
    bool Answered() const { return ProbeAnswered(Part, Status); }
};

// What a line that is not a counted ping tells.
enum class EventKind : std::uint8_t {
    Late,    // a reply that came after its ping's time-out; not counted
    Sleep,   // this machine was suspended
    Path,    // this machine's path to the destination, read anew
    Hop,     // the provider's first hop toward the destination, found (or not)
    Verdict, // where an outage of the destination was: declared, changed or final
};

// When an outage's verdict line was written: with the failure that
// declared it, on new evidence while it lasted, or with the reply that ended it.
using VerdictStage = VerdictEvent::What;

// One line of the monitor's evidence on where an outage was. Which fields
// mean something depends on the kind (docs/record.md).
struct Event {
    EventKind Kind = EventKind::Late;
    std::int64_t Time = 0;          // a late reply: its ping's tick; a sleep: when it began
    std::int64_t When = 0;          // when the monitor found it (outcome_time, else time)
    std::int64_t ElapsedMs = 0;     // the monitor's clock then (if Measured)
    std::uint64_t After = 0;        // the destination's pings before it in the file
    std::uint64_t ProbesBefore = 0; // the probes' pings before it in the file
    std::int64_t DurationMs = 0;    // Sleep: its length; Verdict Ended: the outage's
    std::uint32_t RttUs = 0;        // Late: the reply's round trip
    std::uint32_t Destination = 0;  // Record::Names[Destination]; empty for a sleep
    Role Part = Role::Destination;  // Late: the role of the ping it answered
    bool Measured = false;
    // Path.
    LocalPath Local = LocalPath::Unknown;
    bool HasGateway = false;
    // Hop: the hop found (empty when none was) and how many hops away.
    std::string Address;
    int Ttl = 0;
    // Verdict.
    Verdict Where = Verdict::Unknown;
    VerdictStage Stage = VerdictStage::Declared;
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

// The per-ping record (docs/record.md): a CSV file (RFC 4180, UTF-8) whose
// first line is the header naming at least the columns time, sequence,
// destination, address, status, status_text and rtt_us, in any order, and
// one line per ping after it. Columns are taken by their names: the columns
// outcome_time and elapsed_ms, where the header names both, give each ping
// the moment its outcome was counted; columns the header names beyond these,
// and fields a line has beyond the header's, are read past. A line end always
// ends a line: fields hold no line breaks.
//
// A file whose first line is not such a header is not a record at all. After
// it, every line is either a ping or damaged: too few fields, a time or number
// that does not parse, a quote left open at the end of the line (a line that
// an earlier run left cut off is ended so by the next, see CutOffEnd), a reply
// (status 0) without a round-trip time, or a last line the file ends inside
// (no line end: the writer was cut off, so even a line that looks whole may be
// cut). Damaged lines are counted, never read as pings.
//
// Records of a monitor that tells where outages were have the columns kind,
// role, verdict, duration_ms and detail as well. Only lines of kind `ping`
// (or none: the older records) and role `destination` (or none) are the
// destination's pings; the probes' pings, late replies, sleeps, path
// readings, hops found and verdicts are kept apart, each with its place among
// the destination's pings, so that they can be replayed in file order. Lines
// of a kind this reader does not know are passed over.
//
// Several tests appended to one file make one record. A test starts at the
// first ping, wherever the sequence number does not grow (a new test counts
// from 0 again), and after a header line further down (files joined end to
// end, or a newer monitor appending to an older record): the lines after it
// are read by its columns.
//
// A monitor of many destinations writes them all into one record, one line
// per ping, the `destination` column telling them apart. Such a record is
// read one destination at a time: a reader told a destination passes over
// the lines of the others (the machine's sleeps, which name none, concern
// every destination and are read). A line damaged before its destination
// can be read counts as damaged whichever destination is read.
struct Record {
    std::vector<Ping> Pings; // the destination's counted pings
    std::vector<ProbePing> Probes;
    std::vector<Event> Events;
    // The destinations and hops that probes and events name, each once.
    std::vector<std::string> Names;
    std::uint64_t PassedOver = 0;          // lines of kinds this reader does not know
    std::uint64_t Lines = 0;               // lines in the file, the header included
    std::uint64_t Damaged = 0;             // all damaged lines
    std::uint32_t DamagedAtEnd = 0;        // damaged lines after the last ping
    std::vector<DamagedLine> FirstDamaged; // the first MaxListedDamaged of them
    std::vector<Target> Targets;           // in order of first appearance
    // Which target each ping had: from Pings[first] on, Targets[target],
    // up to the next run's first ping (a run per change, not per ping).
    struct TargetRun {
        std::uint64_t First;
        std::uint32_t Target;
    };
    std::vector<TargetRun> TargetRuns;
    std::map<std::uint32_t, StatusCount> FailureStatuses;
    // Every destination the lines name, those passed over too, in order of
    // first appearance (a sleep names none).
    std::vector<std::string> Destinations;
    // Destinations watched together: a destination's test went on (its
    // sequence grew) after another destination's pings came between its
    // own, as a monitor of many destinations writes them. Its pings are
    // then not one stream: the record is to be read one destination at a
    // time.
    bool DestinationsTogether = false;

    static constexpr std::size_t MaxListedDamaged = 20;

    // Whether the monitor gathered evidence on where outages were: the
    // record has lines other than the destination's pings.
    bool Diagnosed() const { return !Probes.empty() || !Events.empty(); }
    // The index in Targets of the ping Pings[ping].
    std::uint32_t TargetOf(std::uint64_t ping) const;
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
// How a monitor ends a line that an earlier run left without its line end.
extern const char* const CutOffEnd;

// Reads a record in pieces as they come, cut anywhere (a line may span
// pieces); the result once the file has ended.
class RecordReader {
public:
    // `sizeHint`: the file's size where known, to reserve room for its pings.
    // `onlyDestination`: read the lines of that destination only (and the
    // sleeps); all of them when none is given.
    explicit RecordReader(std::size_t sizeHint = 0,
                          std::optional<std::string> onlyDestination = std::nullopt);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    void Feed(std::string_view piece);
    // The file has ended; whatever it ended inside is read as a cut line.
    ReadResult Finish();

private:
    class Impl;
    std::unique_ptr<Impl> D;
};

// A whole record in one piece.
ReadResult ParseRecord(std::string_view text,
                       std::optional<std::string> onlyDestination = std::nullopt);

} // namespace tarvelo::report
