#include "record.h"

#include "utctime.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

namespace tarvelo::report {

const char* const RecordHeader =
    "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms";
const char* const CutOffEnd = "\" [cut off]";

namespace {

// The columns a record must have, then those it may have.
enum Column {
    Time,
    Sequence,
    Destination,
    Address,
    Status,
    StatusText,
    RttUs,
    RequiredCount,
    OutcomeTime = RequiredCount,
    ElapsedMs,
    ColumnCount
};
const char* const ColumnNames[ColumnCount] = {"time",    "sequence",     "destination",
                                              "address", "status",       "status_text",
                                              "rtt_us",  "outcome_time", "elapsed_ms"};
// The header of the records written before outcome_time and elapsed_ms.
const char* const FirstHeader = "time,sequence,destination,address,status,status_text,rtt_us";

// The columns a header names: where each is, and how many fields a line
// must have.
struct Columns {
    std::size_t Index[ColumnCount] = {};
    std::size_t Needed = 0;
    bool Measured = false; // outcome_time and elapsed_ms are both there
};

// The fields of one line. A field that had doubled quotes inside keeps its
// text in `Unescaped` (a deque: its strings stay where they are as it grows).
struct Fields {
    std::vector<std::string_view> Views;
    std::deque<std::string> Unescaped;
};

// Splits one line (without its line end) into RFC 4180 fields. False when a
// quote is out of place or a quoted field is not closed on the line.
bool Split(std::string_view line, Fields& out) {
    out.Views.clear();
    out.Unescaped.clear();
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
                for (std::size_t i = 0; i < inner.size(); ++i) {
                    text += inner[i];
                    if (inner[i] == '"')
                        ++i;
                }
                out.Unescaped.push_back(std::move(text));
                inner = out.Unescaped.back();
            }
            out.Views.push_back(inner);
            pos = end + 1;
            if (pos == line.size())
                return true;
            if (line[pos] != ',')
                return false;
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
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// A field's text for a message: quoted, cut after 40 bytes.
std::string Quote(std::string_view text) {
    constexpr std::size_t limit = 40;
    std::string out = "\"";
    out += text.substr(0, limit);
    out += text.size() > limit ? "...\"" : "\"";
    return out;
}

// Whether a line's fields are a header's: it names the first two columns.
bool LooksLikeHeader(const std::vector<std::string_view>& fields) {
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
        problem = "lacks " + missing;
        return columns;
    }
    columns.Measured = seen[OutcomeTime] && seen[ElapsedMs];
    const int used = columns.Measured ? ColumnCount : RequiredCount;
    for (int c = 0; c < used; ++c)
        columns.Needed = std::max(columns.Needed, columns.Index[c] + 1);
    return columns;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

} // namespace

class RecordReader::Impl {
public:
    explicit Impl(std::size_t sizeHint) {
        // Lines of the monitors are some 60 to 110 bytes long.
        Result.Data.Pings.reserve(sizeHint / 56 + 16);
    }
    void Feed(std::string_view piece);
    ReadResult Finish();

private:
    void Line(std::string_view line, bool whole);
    bool ReadHeader(std::string_view line);
    void ReadLine(std::string_view line, std::uint64_t number, Record& record);
    void Damage(Record& record, std::uint64_t number, std::string reason);
    void CountTarget(Record& record, std::string_view destination, std::string_view address);

    ReadResult Result;
    bool Refused = false; // not a record: the rest is not read
    std::string Carry;    // the start of a line that a piece ended inside
    std::uint64_t Number = 0;
    Columns Cols;
    Fields Parts;
    bool NextStartsTest = true;
    std::uint64_t LastSequence = 0;
    std::uint32_t DamagedSinceLastPing = 0;
    std::size_t LastTarget = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string, std::size_t> TargetIndex;
    std::uint32_t LastFailureStatus = 0;
    StatusCount* LastFailureCount = nullptr;
};

bool RecordReader::Impl::ReadHeader(std::string_view line) {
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

void RecordReader::Impl::Damage(Record& record, std::uint64_t number, std::string reason) {
    ++record.Damaged;
    ++DamagedSinceLastPing;
    if (record.FirstDamaged.size() < Record::MaxListedDamaged)
        record.FirstDamaged.push_back({number, std::move(reason)});
}

void RecordReader::Impl::CountTarget(Record& record, std::string_view destination,
                                     std::string_view address) {
    if (LastTarget < record.Targets.size()) {
        Target& last = record.Targets[LastTarget];
        if (last.Destination == destination && last.Address == address) {
            ++last.Pings;
            return;
        }
    }
    std::string key(destination);
    key += '\0';
    key += address;
    auto found = TargetIndex.find(key);
    if (found == TargetIndex.end()) {
        found = TargetIndex.emplace(std::move(key), record.Targets.size()).first;
        record.Targets.push_back({std::string(destination), std::string(address), 0});
    }
    LastTarget = found->second;
    ++record.Targets[LastTarget].Pings;
}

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
    const std::optional<std::int64_t> time =
        enough ? ParseUtcTime(f[index[Time]]) : std::optional<std::int64_t>();
    if (!time && LooksLikeHeader(f)) {
        // A header again: another record joined on, or one of other columns
        // from here on. Its pings are a new test.
        std::string problem;
        const Columns columns = ReadColumns(f, problem);
        if (!problem.empty()) {
            Damage(record, number, "a header line that " + problem);
            return;
        }
        Cols = columns;
        NextStartsTest = true;
        return;
    }
    if (!enough) {
        Damage(record, number,
               std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") +
                   " where the header's columns need " + std::to_string(Cols.Needed));
        return;
    }
    if (!time) {
        Damage(record, number,
               "time " + Quote(f[index[Time]]) +
                   " is not a UTC time like 2026-12-13T21:53:22.104Z");
        return;
    }
    std::uint64_t sequence = 0;
    if (!ParseNumber(f[index[Sequence]], std::numeric_limits<std::uint64_t>::max(), sequence)) {
        Damage(record, number, "sequence " + Quote(f[index[Sequence]]) + " is not a whole number");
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
        if (status == 0) {
            Damage(record, number, "a reply (status 0) without a round-trip time");
            return;
        }
    } else if (!ParseNumber(rttText, std::numeric_limits<std::uint32_t>::max(), rtt)) {
        Damage(record, number,
               "rtt_us " + Quote(rttText) +
                   " is not a whole number of microseconds (up to 4294967295)");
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
        if (!ParseNumber(f[index[ElapsedMs]],
                         static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                         elapsed)) {
            Damage(record, number,
                   "elapsed_ms " + Quote(f[index[ElapsedMs]]) + " is not a whole number");
            return;
        }
    }

    Ping ping;
    ping.Time = *time;
    ping.Status = static_cast<std::uint32_t>(status);
    ping.RttUs = status == 0 ? static_cast<std::uint32_t>(rtt) : 0;
    if (Cols.Measured) {
        ping.Measured = true;
        ping.OutcomeTime = *outcomeTime;
        ping.ElapsedMs = static_cast<std::int64_t>(elapsed);
    }
    ping.DamagedBefore = DamagedSinceLastPing;
    ping.NewTest = NextStartsTest || sequence <= LastSequence;
    record.Pings.push_back(ping);
    DamagedSinceLastPing = 0;
    NextStartsTest = false;
    LastSequence = sequence;

    CountTarget(record, f[index[Destination]], f[index[Address]]);
    if (status != 0) {
        if (LastFailureCount == nullptr || LastFailureStatus != status) {
            auto [it, added] = record.FailureStatuses.try_emplace(ping.Status);
            if (added)
                it->second.Text = std::string(f[index[StatusText]]);
            LastFailureStatus = ping.Status;
            LastFailureCount = &it->second;
        }
        ++LastFailureCount->Pings;
    }
}

// One line, without its line end; `whole` when it had one.
void RecordReader::Impl::Line(std::string_view line, bool whole) {
    ++Number;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (Number == 1) {
        if (line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        Refused = !ReadHeader(line);
        return;
    }
    Record& record = Result.Data;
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
            Carry.append(piece);
            return;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - piece.data());
        if (Carry.empty()) {
            Line(piece.substr(0, length), true);
        } else {
            Carry.append(piece.substr(0, length));
            Line(Carry, true);
            Carry.clear();
        }
        piece.remove_prefix(length + 1);
    }
}

ReadResult RecordReader::Impl::Finish() {
    if (Refused)
        return std::move(Result);
    if (Number == 0 && (Carry.empty() || Carry == "\xEF\xBB\xBF")) {
        Result.BadLine = 1;
        Result.Problem = "the file is empty, where a per-ping record starts with its header line";
        return std::move(Result);
    }
    if (!Carry.empty()) {
        Line(Carry, false);
        Carry.clear();
        if (Refused)
            return std::move(Result);
    }
    Record& record = Result.Data;
    record.Lines = Number;
    record.DamagedAtEnd = DamagedSinceLastPing;
    Result.IsRecord = true;
    Result.BadLine = 0;
    return std::move(Result);
}

RecordReader::RecordReader(std::size_t sizeHint) : D(std::make_unique<Impl>(sizeHint)) {}
RecordReader::~RecordReader() = default;

void RecordReader::Feed(std::string_view piece) {
    D->Feed(piece);
}

ReadResult RecordReader::Finish() {
    return D->Finish();
}

ReadResult ParseRecord(std::string_view text) {
    RecordReader reader(text.size());
    reader.Feed(text);
    return reader.Finish();
}

} // namespace tarvelo::report
