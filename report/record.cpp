/*
 * Turns the text of a per-ping CSV record, fed in pieces cut anywhere, into a Record of pings,
 * probe pings, events, targets and failure counts. Feed joins the pieces into lines; Line takes
 * the first as the header and passes the others to ReadLine, which splits them, checks their
 * fields by the current header's columns and stores, skips or counts them as damaged. A bad first
 * line refuses the whole input, while a bad later line costs only itself. Columns, last sequence
 * and last target carry over from line to line, so the text must come in file order. Finish comes
 * once, after the last Feed, as it moves the result out.
 */
#include "record.h"

#include "utctime.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tarvelo::report {

const char* const RecordHeader =
    "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms,kind,"
    "role,verdict,duration_ms,detail";
// The leading quote makes Split fail wherever the line was cut: inside a plain field it is out of
// place, at a field's start it opens one that never closes, inside a quoted field it closes it
// before a blank, and after a quote it makes a doubled one. ReadLine counts on this, as it looks
// for this end only once Split has failed.
const char* const CutOffEnd = "\" [cut off]";

namespace {

// The columns a record must have, then those it may have.
enum Column {
    // These values index ColumnNames and the arrays of Columns, so a new column needs its name at
    // the same place there. ReadColumns demands those before RequiredCount.
    Time,
    Sequence,
    Destination,
    Address,
    Status,
    StatusText,
    RttUs,
    RequiredCount,
    // Takes RequiredCount's own value, 7, so that the numbering runs on without a gap in the
    // arrays.
    OutcomeTime = RequiredCount,
    ElapsedMs,
    Kind,
    RoleColumn,
    VerdictColumn,
    DurationMs,
    Detail,
    ColumnCount
};
const char* const ColumnNames[ColumnCount] = {
    "time",         "sequence",   "destination", "address", "status",  "status_text", "rtt_us",
    "outcome_time", "elapsed_ms", "kind",        "role",    "verdict", "duration_ms", "detail"};
// The header of the records written before outcome_time and elapsed_ms.
const char* const FirstHeader = "time,sequence,destination,address,status,status_text,rtt_us";

// The columns a header names: where each is, and how many fields a line
// must have.
struct Columns {
    // Meaningful only where Has is true. One half of the outcome_time and elapsed_ms pair may have
    // a place here while Has stays false.
    std::size_t Index[ColumnCount] = {};
    bool Has[ColumnCount] = {};
    // The highest used place plus one. Fields beyond it are allowed and ignored.
    std::size_t Needed = 0;
    bool Measured = false; // outcome_time and elapsed_ms are both there
};

// The fields of one line. A field that had doubled quotes inside keeps its
// text in `Unescaped` (a deque: its strings stay where they are as it grows).
struct Fields {
    // The views point into the line given to Split or into Unescaped, so they end with the next
    // Split or when the line's own storage changes.
    std::vector<std::string_view> Views;
    std::deque<std::string> Unescaped;
};

// Splits one line (without its line end) into RFC 4180 fields. False when a
// quote is out of place or a quoted field is not closed on the line.
bool Split(std::string_view line, Fields& out) {
    out.Views.clear();
    out.Unescaped.clear();
    // A line without quotes is simply cut at its commas, with no copies. Empty fields count:
    // "a,,b," gives four, the second and the last of them empty.
    if (std::memchr(line.data(), '"', line.size()) == nullptr) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = line.find(',', start);
            if (comma == std::string_view::npos) {
                out.Views.push_back(line.substr(start));
                return true;
            }
            out.Views.push_back(line.substr(start, comma - start));
            start = comma + 1;
        }
    }
    std::size_t pos = 0;
    for (;;) {
        if (pos < line.size() && line[pos] == '"') {
            // A quoted field: up to a quote that is not doubled.
            const std::size_t begin = pos + 1;
            bool doubled = false;
            std::size_t end = begin;
            for (;;) {
                end = line.find('"', end);
                if (end == std::string_view::npos)
                    return false;
                // Two quotes in a row stand for one inside the text, so the search goes on behind
                // them. In "a""b" (six bytes) the quote at 2 is followed by one at 3, the search
                // resumes at 4 and ends at the closing quote at 5.
                if (end + 1 < line.size() && line[end + 1] == '"') {
                    doubled = true;
                    end += 2;
                    continue;
                }
                break;
            }
            std::string_view inner = line.substr(begin, end - begin);
            if (doubled) {
                std::string text;
                text.reserve(inner.size());
                // Quotes stand here only in pairs, since the scan above stopped at the first
                // single one. Skipping the byte after each copied quote turns a""b into a"b.
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    text += inner[i];
                    if (inner[i] == '"')
                        ++i;
                }
                out.Unescaped.push_back(std::move(text));
                // Taken from the stored string, not from the local one, which has been moved from
                // and ends with this block.
                inner = out.Unescaped.back();
            }
            out.Views.push_back(inner);
            pos = end + 1;
            if (pos == line.size())
                return true;
            if (line[pos] != ',')
                return false;
            // When this comma is the line's last byte, pos is now the line's size, and the next
            // round adds the empty last field through the branch for plain fields.
            ++pos;
        } else {
            const std::size_t comma = line.find(',', pos);
            const std::string_view field = line.substr(
                pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
            if (field.find('"') != std::string_view::npos)
                return false;
            out.Views.push_back(field);
            if (comma == std::string_view::npos)
                return true;
            pos = comma + 1;
        }
    }
}

// A decimal number without sign or spaces, at most `max`.
bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    // Twenty digits are the length of the largest 64-bit value, so a longer text is refused even
    // if it is only leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so that value cannot overflow. With max 255 and value 25, the
        // digit 5 gives (255 - 5) / 10 = 25 and passes, while 6 gives 24 and is refused. A max
        // below 9 could wrap the subtraction; the smallest used here is 255. After a failure,
        // value may hold the digits read so far.
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A field's text for a message: quoted, cut after 40 bytes.
std::string Quote(std::string_view text) {
    // The cut counts bytes, so it can fall inside a UTF-8 character. A text of exactly 40 bytes is
    // shown whole, without the dots.
    constexpr std::size_t limit = 40;
    std::string out = "\"";
    out += text.substr(0, limit);
    out += text.size() > limit ? "...\"" : "\"";
    return out;
}

// Whether a line's fields are a header's: it names the first two columns.
bool LooksLikeHeader(const std::vector<std::string_view>& fields) {
    // Two names are enough, in any place, so that a header lacking other columns is reported as a
    // faulty header and not as a line with a bad time.
    bool time = false, sequence = false;
    for (const std::string_view f : fields) {
        time = time || f == ColumnNames[Time];
        sequence = sequence || f == ColumnNames[Sequence];
    }
    return time && sequence;
}

// The columns of a header line; an empty `problem` when it is one, else what
// is wrong ("lacks ..." or "names the column ... twice").
Columns ReadColumns(const std::vector<std::string_view>& fields, std::string& problem) {
    Columns columns;
    bool seen[ColumnCount] = {};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        for (int c = 0; c < ColumnCount; ++c) {
            // A name that matches no known column is passed over, so a record with additional
            // columns can still be read; only the places of the known ones matter, not their
            // order.
            if (fields[i] != ColumnNames[c])
                continue;
            if (seen[c]) {
                problem = std::string("names the column ") + ColumnNames[c] + " twice";
                return columns;
            }
            seen[c] = true;
            columns.Index[c] = i;
        }
    }
    std::string missing;
    for (int c = 0; c < RequiredCount; ++c) {
        if (!seen[c])
            missing += std::string(missing.empty() ? "" : ", ") + ColumnNames[c];
    }
    if (!missing.empty()) {
        // ReadHeader tells this problem from a doubled column by the word "lacks" at its start, so
        // the two must change together.
        problem = "lacks " + missing;
        return columns;
    }
    columns.Measured = seen[OutcomeTime] && seen[ElapsedMs];
    for (int c = 0; c < ColumnCount; ++c) {
        // outcome_time and elapsed_ms are read only as a pair.
        columns.Has[c] = seen[c] && (columns.Measured || (c != OutcomeTime && c != ElapsedMs));
        // The header of seven columns gives 7, the full one 14. With outcome_time added as an
        // eighth column but no elapsed_ms, it stays 7, and a line without that field is still
        // accepted.
        if (columns.Has[c])
            columns.Needed = std::max(columns.Needed, columns.Index[c] + 1);
    }
    return columns;
}

// The kinds of line (the `kind` column); empty is a ping, as in the records
// written before the column.
enum class LineKind { Ping, Late, Sleep, Path, Hop, Verdict };

std::optional<LineKind> KindFromName(std::string_view name) {
    static const std::pair<std::string_view, LineKind> kinds[] = {
        {"", LineKind::Ping},          {"ping", LineKind::Ping}, {"late", LineKind::Late},
        {"sleep", LineKind::Sleep},    {"path", LineKind::Path}, {"hop", LineKind::Hop},
        {"verdict", LineKind::Verdict}};
    for (const auto& [text, kind] : kinds)
        if (text == name)
            return kind;
    return std::nullopt;
}

// The role of a ping; none (the records before the column) is the
// destination's.
std::optional<Role> RoleFromName(std::string_view name) {
    return name.empty() ? Role::Destination : ProbeRoleFromName(name);
}

// The value of `key` in a detail of blank-separated key=value words
// ("state=up interface=eth0 gateway="); none when the key is not there.
std::optional<std::string_view> DetailValue(std::string_view detail, std::string_view key) {
    // The key must fill the word up to its "=", so "ttl" does not match "ttlx=3", and the first
    // match wins. "gateway=" gives an empty value, which is not the same as none. The result
    // points into `detail`.
    std::size_t pos = 0;
    while (pos < detail.size()) {
        std::size_t end = detail.find(' ', pos);
        if (end == std::string_view::npos)
            end = detail.size();
        const std::string_view word = detail.substr(pos, end - pos);
        if (word.size() > key.size() && word.substr(0, key.size()) == key &&
            word[key.size()] == '=')
            return word.substr(key.size() + 1);
        pos = end + 1;
    }
    return std::nullopt;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

// Holds what must survive from one line to the next. The Record that the methods take is
// Result.Data, the one under construction.
class RecordReader::Impl {
public:
    // The size only guides the reservation: 5600 bytes reserve room for 116 pings, and 0 still for
    // 16. A wrong hint costs memory or regrowth, not pings.
    Impl(std::size_t sizeHint, std::optional<std::string> onlyDestination)
        : Only(std::move(onlyDestination)) {
        // Lines of the monitors are some 60 to 110 bytes long.
        Result.Data.Pings.reserve(sizeHint / 56 + 16);
    }
    void Feed(std::string_view piece);
    ReadResult Finish();

private:
    void Line(std::string_view line, bool whole);
    bool ReadHeader(std::string_view line);
    void ReadLine(std::string_view line, std::uint64_t number, Record& record);
    void CountPing(Record& record, std::int64_t time, std::optional<std::int64_t> outcomeTime,
                   std::uint64_t elapsed, std::uint64_t sequence, std::uint64_t status,
                   std::uint64_t rtt, const std::vector<std::string_view>& fields);
    void Damage(Record& record, std::uint64_t number, std::string reason);
    std::uint32_t CountTarget(Record& record, std::string_view destination,
                              std::string_view address);
    std::uint32_t Name(Record& record, std::string_view name);
    void NoteDestination(Record& record, std::string_view destination);

    ReadResult Result;
    const std::optional<std::string> Only; // the one destination read, if any
    bool Refused = false;                  // not a record: the rest is not read
    std::string Carry;                     // the start of a line that a piece ended inside
    std::uint64_t Number = 0;
    Columns Cols;
    // Reused for each line to keep its memory, so the views of the line before are gone once the
    // next is split.
    Fields Parts;
    // True at the start and after each header, until a destination's ping has been counted.
    bool NextStartsTest = true;
    std::uint64_t LastSequence = 0;
    std::uint32_t DamagedSinceLastPing = 0;
    // The largest value means no target yet: it fails the size check in CountTarget. An index is
    // kept rather than a pointer because Targets may move as it grows.
    std::size_t LastTarget = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string, std::size_t> TargetIndex;
    std::unordered_map<std::string, std::uint32_t> NameIndex;
    std::uint32_t LastFailureStatus = 0;
    // Remembers the entry of the latest failure status, so that a run of equal failures needs no
    // lookup. The entries must keep their addresses while others are added.
    StatusCount* LastFailureCount = nullptr;
    std::unordered_set<std::string> DestinationSeen;
    std::string LastNoted;
    // Where each destination's test stood when another destination's ping
    // came (since the last header), and whose ping came last.
    std::unordered_map<std::string, std::uint64_t> SequenceWhenLeft;
    std::string LastPingDestination;
};

bool RecordReader::Impl::ReadHeader(std::string_view line) {
    // Set in advance for the failures below; Finish puts it back to 0 when the input is accepted.
    Result.BadLine = 1;
    if (!Split(line, Parts)) {
        Result.Problem = "not a per-ping record: the first line is not a CSV header line (a quote "
                         "is out of place)";
        return false;
    }
    std::string problem;
    Cols = ReadColumns(Parts.Views, problem);
    if (problem.rfind("lacks", 0) == 0) {
        Result.Problem = std::string("not a per-ping record: the first line is not its header (") +
                         FirstHeader + "); it " + problem;
        return false;
    }
    if (!problem.empty()) {
        Result.Problem = "not a per-ping record: the header " + problem;
        return false;
    }
    return true;
}

// Counts each damaged line but keeps the reasons of only the first MaxListedDamaged. The second
// counter goes to the next counted ping as DamagedBefore, or to DamagedAtEnd when none follows.
void RecordReader::Impl::Damage(Record& record, std::uint64_t number, std::string reason) {
    ++record.Damaged;
    ++DamagedSinceLastPing;
    if (record.FirstDamaged.size() < Record::MaxListedDamaged)
        record.FirstDamaged.push_back({number, std::move(reason)});
}

std::uint32_t RecordReader::Impl::CountTarget(Record& record, std::string_view destination,
                                              std::string_view address) {
    // Successive pings mostly share a target, so the last one is compared first, without building
    // a key.
    if (LastTarget < record.Targets.size()) {
        Target& last = record.Targets[LastTarget];
        if (last.Destination == destination && last.Address == address) {
            ++last.Pings;
            return static_cast<std::uint32_t>(LastTarget);
        }
    }
    std::string key(destination);
    // The zero byte keeps the pair apart: without it, "ab" with "c" and "a" with "bc" would give
    // the same key.
    key += '\0';
    key += address;
    auto found = TargetIndex.find(key);
    if (found == TargetIndex.end()) {
        found = TargetIndex.emplace(std::move(key), record.Targets.size()).first;
        record.Targets.push_back({std::string(destination), std::string(address), 0});
    }
    LastTarget = found->second;
    ++record.Targets[LastTarget].Pings;
    return static_cast<std::uint32_t>(LastTarget);
}

// Checks run from the line's form to its meaning, and a failed one returns before anything is
// added to Pings, Probes or Events. So a damaged line leaves no half-read entry, only its count,
// its reason and perhaps its destination's name.
void RecordReader::Impl::ReadLine(std::string_view line, std::uint64_t number, Record& record) {
    if (line.empty()) {
        Damage(record, number, "an empty line");
        return;
    }
    if (!Split(line, Parts)) {
        Damage(record, number,
               EndsWith(line, CutOffEnd)
                   ? "cut off when the run that wrote it ended (a crash, a power cut or a full "
                     "disk); the next run ended the line"
                   : "a quote is out of place or a quoted field is not closed on its line (fields "
                     "hold no line breaks)");
        return;
    }
    const std::vector<std::string_view>& f = Parts.Views;
    const std::size_t* index = Cols.Index;
    const bool enough = f.size() >= Cols.Needed;
    // Read before the field count is judged, because a missing time is what leads to the header
    // check. A repeated header with fewer columns than the current one needs is thus recognised,
    // not reported as too short.
    const std::optional<std::int64_t> time =
        enough ? ParseUtcTime(f[index[Time]]) : std::optional<std::int64_t>();
    if (!time && LooksLikeHeader(f)) {
        // A header again: another record joined on, or one of other columns
        // from here on. Its pings are a new test.
        std::string problem;
        // Read into a local first: when this header is faulty, the lines after it are still read
        // by the old columns.
        const Columns columns = ReadColumns(f, problem);
        if (!problem.empty()) {
            Damage(record, number, "a header line that " + problem);
            return;
        }
        Cols = columns;
        NextStartsTest = true;
        // Sequences of the test before must not be compared with those after the header. Targets,
        // names and failure counts stay, since they cover the whole record.
        SequenceWhenLeft.clear();
        LastPingDestination.clear();
        return;
    }
    if (!enough) {
        Damage(record, number,
               std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") +
                   " where the header's columns need " + std::to_string(Cols.Needed));
        return;
    }
    // Gives an empty text for a column the header lacks, so older records take the same path as an
    // empty field. Its indexes are valid only because the field count was checked above.
    auto field = [&](Column c) {
        return Cols.Has[c] ? f[index[c]] : std::string_view();
    };
    const std::string_view destination = f[index[Destination]];
    // Comes before the filter, so Destinations also lists those that are not read.
    NoteDestination(record, destination);
    // A sleep line without a destination passes for whichever destination is chosen. Damage found
    // above this point is counted for any destination, damage found below only for lines that
    // pass.
    if (Only && destination != *Only && !(destination.empty() && field(Kind) == "sleep"))
        return;
    // Judged before the times and numbers, so an unknown kind counts as passed over even when its
    // other fields would not parse.
    const std::optional<LineKind> kind = KindFromName(field(Kind));
    if (!kind) {
        // A kind of line that a later version writes.
        ++record.PassedOver;
        return;
    }
    if (!time) {
        Damage(record, number,
               "time " + Quote(f[index[Time]]) +
                   " is not a UTC time like 2026-12-13T21:53:22.104Z");
        return;
    }
    std::optional<std::int64_t> outcomeTime;
    std::uint64_t elapsed = 0;
    if (Cols.Measured) {
        outcomeTime = ParseUtcTime(f[index[OutcomeTime]]);
        if (!outcomeTime) {
            Damage(record, number,
                   "outcome_time " + Quote(f[index[OutcomeTime]]) +
                       " is not a UTC time like 2026-12-13T21:53:22.104Z");
            return;
        }
        // Limited to the signed range because the value is stored as a signed number below.
        if (!ParseNumber(f[index[ElapsedMs]],
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                         elapsed)) {
            Damage(record, number,
                   "elapsed_ms " + Quote(f[index[ElapsedMs]]) + " is not a whole number");
            return;
        }
    }
    Event event;
    event.Time = *time;
    // The outcome's time where the record has one, else the line's only time.
    event.When = outcomeTime.value_or(*time);
    event.ElapsedMs = static_cast<std::int64_t>(elapsed);
    event.Measured = Cols.Measured;
    // The number of pings stored so far, so the event stands just before Pings[After], or behind
    // the last ping when none follows. ProbesBefore does the same for the probes.
    event.After = record.Pings.size();
    event.ProbesBefore = record.Probes.size();

    if (*kind == LineKind::Ping || *kind == LineKind::Late) {
        const std::optional<Role> role = RoleFromName(field(RoleColumn));
        if (!role) {
            Damage(record, number,
                   "role " + Quote(field(RoleColumn)) +
                       " is not destination, gateway or provider_hop");
            return;
        }
        std::uint64_t sequence = 0;
        if (!ParseNumber(f[index[Sequence]], std::numeric_limits<std::uint64_t>::max(), sequence)) {
            Damage(record, number,
                   "sequence " + Quote(f[index[Sequence]]) + " is not a whole number");
            return;
        }
        std::uint64_t status = 0;
        if (!ParseNumber(f[index[Status]], std::numeric_limits<std::uint32_t>::max(), status)) {
            Damage(record, number, "status " + Quote(f[index[Status]]) + " is not a status code");
            return;
        }
        std::uint64_t rtt = 0;
        const std::string_view rttText = f[index[RttUs]];
        if (rttText.empty()) {
            // A probe's answer counts without its round trip: only its line
            // on the chart lacks the point.
            if (status == 0 && (*kind == LineKind::Late || *role == Role::Destination)) {
                Damage(record, number,
                       *kind == LineKind::Late ? "a late reply without a round-trip time"
                                               : "a reply (status 0) without a round-trip time");
                return;
            }
        } else if (!ParseNumber(rttText, std::numeric_limits<std::uint32_t>::max(), rtt)) {
            Damage(record, number,
                   "rtt_us " + Quote(rttText) +
                       " is not a whole number of microseconds (up to 4294967295)");
            return;
        }
        // A late reply becomes an event only. It adds no ping and leaves the sequence and the
        // damage counter alone, so it cannot start a new test.
        if (*kind == LineKind::Late) {
            event.Kind = EventKind::Late;
            event.Part = *role;
            event.RttUs = static_cast<std::uint32_t>(rtt);
            event.Destination = Name(record, f[index[Destination]]);
            record.Events.push_back(std::move(event));
            return;
        }
        if (*role != Role::Destination) {
            // A probe's ping: its own counter, its own figures.
            ProbePing probe;
            probe.When = event.When;
            probe.ElapsedMs = event.ElapsedMs;
            probe.Measured = event.Measured;
            probe.After = event.After;
            probe.Status = static_cast<std::uint32_t>(status);
            probe.HasRtt = !rttText.empty();
            probe.RttUs = static_cast<std::uint32_t>(rtt);
            probe.Destination = Name(record, f[index[Destination]]);
            probe.Address = Name(record, f[index[Address]]);
            probe.Part = *role;
            record.Probes.push_back(probe);
            return;
        }
        CountPing(record, *time, outcomeTime, elapsed, sequence, status, rtt, f);
        return;
    }

    std::uint64_t duration = 0;
    const std::string_view durationText = field(DurationMs);
    const bool hasDuration = !durationText.empty();
    // An empty duration is allowed here and leaves 0; only a sleep insists on one.
    if (hasDuration &&
        !ParseNumber(durationText,
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                     duration)) {
        Damage(record, number,
               "duration_ms " + Quote(durationText) + " is not a whole number of milliseconds");
        return;
    }
    event.DurationMs = static_cast<std::int64_t>(duration);
    const std::string_view detail = field(Detail);
    switch (*kind) {
    case LineKind::Sleep:
        if (!hasDuration) {
            Damage(record, number, "a sleep without its duration_ms");
            return;
        }
        event.Kind = EventKind::Sleep;
        break;
    case LineKind::Path: {
        const std::optional<std::string_view> state = DetailValue(detail, "state");
        const std::optional<LocalPath> local =
            state ? LocalPathFromName(*state) : std::optional<LocalPath>();
        if (!local) {
            Damage(record, number,
                   "a path reading whose detail " + Quote(detail) +
                       " names no state=up, no-route, interface-down, no-carrier, no-address or "
                       "unknown");
            return;
        }
        event.Kind = EventKind::Path;
        event.Local = *local;
        const std::optional<std::string_view> gateway = DetailValue(detail, "gateway");
        // A detail without a gateway and one with an empty "gateway=" both count as having none.
        event.HasGateway = gateway && !gateway->empty();
        if (event.HasGateway)
            event.Address = std::string(*gateway);
        break;
    }
    case LineKind::Hop: {
        const std::optional<std::string_view> ttlText = DetailValue(detail, "ttl");
        std::uint64_t ttl = 0;
        if (!ttlText || !ParseNumber(*ttlText, 255, ttl)) {
            Damage(record, number,
                   "a hop whose detail " + Quote(detail) + " is not ttl= and a hop count");
            return;
        }
        event.Kind = EventKind::Hop;
        event.Ttl = static_cast<int>(ttl);
        event.Address = std::string(f[index[Address]]);
        break;
    }
    case LineKind::Verdict: {
        const std::optional<Verdict> where = VerdictFromName(field(VerdictColumn));
        if (!where) {
            Damage(record, number,
                   "verdict " + Quote(field(VerdictColumn)) +
                       " is not unknown, asleep, local, router, provider or beyond");
            return;
        }
        // Here the whole detail is the stage's name, not key=value words.
        const std::optional<VerdictStage> stage = VerdictEventFromName(detail);
        if (!stage) {
            Damage(record, number,
                   "a verdict whose detail " + Quote(detail) +
                       " is not declared, changed or ended");
            return;
        }
        event.Kind = EventKind::Verdict;
        event.Where = *where;
        event.Stage = *stage;
        break;
    }
    // Both kinds returned above; they are listed so that the switch names each LineKind.
    case LineKind::Ping:
    case LineKind::Late:
        break;
    }
    // Reached only by a sleep, path, hop or verdict line that passed its checks, so Events keeps
    // the order of the file.
    event.Destination = Name(record, f[index[Destination]]);
    record.Events.push_back(std::move(event));
}

void RecordReader::Impl::CountPing(Record& record, std::int64_t time,
                                   std::optional<std::int64_t> outcomeTime, std::uint64_t elapsed,
                                   std::uint64_t sequence, std::uint64_t status, std::uint64_t rtt,
                                   const std::vector<std::string_view>& f) {
    const std::size_t* index = Cols.Index;
    Ping ping;
    ping.Time = time;
    ping.Status = static_cast<std::uint32_t>(status);
    // A failed ping keeps no round trip, even when its line gives one.
    ping.RttUs = status == 0 ? static_cast<std::uint32_t>(rtt) : 0;
    if (Cols.Measured) {
        ping.Measured = true;
        // Has a value here, since ReadLine returns early when a measured line's outcome_time does
        // not parse.
        ping.OutcomeTime = *outcomeTime;
        ping.ElapsedMs = static_cast<std::int64_t>(elapsed);
    }
    ping.DamagedBefore = DamagedSinceLastPing;
    // A sequence that does not rise starts a new test: in 1, 2, 3, 1 the last ping does, while a
    // jump from 3 to 7 does not. It must be compared before LastSequence is overwritten below.
    ping.NewTest = NextStartsTest || sequence <= LastSequence;
    const std::string_view destination = f[index[Destination]];
    if (!NextStartsTest && destination != LastPingDestination) {
        // Notes where the destination being left stood, then checks whether the one coming back
        // goes on from its own place. a 5, b 5, a 6 finds 5 for a, and 6 > 5 means the two ran
        // together. After a 5, b 1, a 1 the test fails, as a merely started again.
        SequenceWhenLeft[LastPingDestination] = LastSequence;
        const auto left = SequenceWhenLeft.find(std::string(destination));
        if (left != SequenceWhenLeft.end() && sequence > left->second)
            record.DestinationsTogether = true;
    }
    if (NextStartsTest || destination != LastPingDestination)
        LastPingDestination = std::string(destination);
    const std::uint32_t target = CountTarget(record, f[index[Destination]], f[index[Address]]);
    // A run is added only where the target changes, and before the ping is stored, so that its
    // First is this ping's index. Targets 0, 0, 1, 0 give runs starting at 0, 2 and 3.
    if (record.TargetRuns.empty() || record.TargetRuns.back().Target != target)
        record.TargetRuns.push_back({record.Pings.size(), target});
    record.Pings.push_back(ping);
    DamagedSinceLastPing = 0;
    NextStartsTest = false;
    LastSequence = sequence;

    if (status != 0) {
        if (LastFailureCount == nullptr || LastFailureStatus != status) {
            auto [it, added] = record.FailureStatuses.try_emplace(ping.Status);
            // The text comes from the first ping with this status; a different text on later ones
            // is not kept.
            if (added)
                it->second.Text = std::string(f[index[StatusText]]);
            LastFailureStatus = ping.Status;
            LastFailureCount = &it->second;
        }
        ++LastFailureCount->Pings;
    }
}

// Gives each distinct text one index, its place in Record::Names, so that events and probes store
// a number. Destinations and probe addresses share this one list.
std::uint32_t RecordReader::Impl::Name(Record& record, std::string_view name) {
    auto found = NameIndex.find(std::string(name));
    if (found == NameIndex.end()) {
        found = NameIndex.emplace(std::string(name), record.Names.size()).first;
        record.Names.emplace_back(name);
    }
    return found->second;
}

// The comparison with the last name spares the set a lookup on runs of the same destination. The
// list keeps the order of first appearance, without empty names.
void RecordReader::Impl::NoteDestination(Record& record, std::string_view destination) {
    if (destination.empty() || destination == LastNoted)
        return;
    LastNoted = std::string(destination);
    if (DestinationSeen.insert(LastNoted).second)
        record.Destinations.push_back(LastNoted);
}

// One line, without its line end; `whole` when it had one.
void RecordReader::Impl::Line(std::string_view line, bool whole) {
    ++Number;
    // Removes one carriage return, so records with CRLF line ends read like those with LF.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (Number == 1) {
        // A UTF-8 byte order mark would otherwise become part of the first column's name, and the
        // header would seem to lack it.
        if (line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        Refused = !ReadHeader(line);
        return;
    }
    Record& record = Result.Data;
    // Such a line is not read even if it looks complete, since its last field may be shortened: an
    // rtt_us of 12345 could stand there as 123. A header without a line end was already handled
    // above.
    if (!whole) {
        Damage(record, Number,
               "the file ends inside this line (no line end): it was cut off, or is still "
               "being written");
        return;
    }
    ReadLine(line, Number, record);
}

void RecordReader::Impl::Feed(std::string_view piece) {
    while (!Refused && !piece.empty()) {
        const void* lf = std::memchr(piece.data(), '\n', piece.size());
        if (lf == nullptr) {
            // No line end in the rest of the piece, so it waits for the next Feed or for Finish.
            Carry.append(piece);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data());
        // A line that lies wholly in one piece is read in place, without a copy.
        if (Carry.empty()) {
            Line(piece.substr(0, length), true);
        } else {
            Carry.append(piece.substr(0, length));
            // Carry must stay unchanged until Line returns, because the fields are views into it.
            Line(Carry, true);
            Carry.clear();
        }
        piece.remove_prefix(length + 1);
    }
}

ReadResult RecordReader::Impl::Finish() {
    if (Refused)
        return std::move(Result);
    // A file holding nothing but a byte order mark counts as empty too.
    if (Number == 0 && (Carry.empty() || Carry == "\xEF\xBB\xBF")) {
        Result.BadLine = 1;
        Result.Problem = "the file is empty, where a per-ping record starts with its header line";
        return std::move(Result);
    }
    // What is left had no line end. It may be the header itself, so the input can still be refused
    // here.
    if (!Carry.empty()) {
        Line(Carry, false);
        Carry.clear();
        if (Refused)
            return std::move(Result);
    }
    Record& record = Result.Data;
    record.Lines = Number;
    record.DamagedAtEnd = DamagedSinceLastPing;
    // A header alone is enough: a record without pings is still a record.
    Result.IsRecord = true;
    Result.BadLine = 0;
    return std::move(Result);
}

std::uint32_t Record::TargetOf(std::uint64_t ping) const {
    // Finds the first run that starts after the ping; the one before it holds the ping. With runs
    // starting at 0, 2 and 3, ping 2 finds the run at 3 and steps back to the one at 2. Without
    // any runs the answer is 0.
    const auto after =
        std::upper_bound(TargetRuns.begin(), TargetRuns.end(), ping,
                         [](std::uint64_t p, const TargetRun& run) { return p < run.First; });
    return after == TargetRuns.begin() ? 0 : std::prev(after)->Target;
}

RecordReader::RecordReader(std::size_t sizeHint, std::optional<std::string> onlyDestination)
    : D(std::make_unique<Impl>(sizeHint, std::move(onlyDestination))) {}
// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
RecordReader::~RecordReader() = default;

void RecordReader::Feed(std::string_view piece) {
    D->Feed(piece);
}

ReadResult RecordReader::Finish() {
    return D->Finish();
}

// Feeds the text as a single piece, so at most its last line, if unended, is copied into Carry.
ReadResult ParseRecord(std::string_view text, std::optional<std::string> onlyDestination) {
    RecordReader reader(text.size(), std::move(onlyDestination));
    reader.Feed(text);
    return reader.Finish();
}

} // namespace tarvelo::report
