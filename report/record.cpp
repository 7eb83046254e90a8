#include "record.h"

#include "utctime.h"

#include <cstring>
#include <deque>
#include <limits>
#include <unordered_map>

namespace tarvelo::report {

const char* const RecordHeader = "time,sequence,destination,address,status,status_text,rtt_us";

namespace {

enum Column { Time, Sequence, Destination, Address, Status, StatusText, RttUs, ColumnCount };
const char* const ColumnNames[ColumnCount] = {"time",   "sequence",    "destination", "address",
                                              "status", "status_text", "rtt_us"};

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

class Reader {
public:
    ReadResult Read(std::string_view text);

private:
    bool ReadHeader(std::string_view line, ReadResult& result);
    void ReadLine(std::string_view line, std::uint64_t number, Record& record);
    void Damage(Record& record, std::uint64_t number, std::string reason);
    void CountTarget(Record& record, std::string_view destination, std::string_view address);

    std::size_t Index[ColumnCount] = {};
    std::size_t Needed = 0; // fields a line must have
    Fields Parts;
    bool NextStartsTest = true;
    std::uint64_t LastSequence = 0;
    std::uint32_t DamagedSinceLastPing = 0;
    std::size_t LastTarget = std::numeric_limits<std::size_t>::max();
    std::unordered_map<std::string, std::size_t> TargetIndex;
    std::uint32_t LastFailureStatus = 0;
    StatusCount* LastFailureCount = nullptr;
};

bool Reader::ReadHeader(std::string_view line, ReadResult& result) {
    result.BadLine = 1;
    if (!Split(line, Parts)) {
        result.Problem = "not a per-ping record: the first line is not a CSV header line (a quote "
                         "is out of place)";
        return false;
    }
    bool seen[ColumnCount] = {};
    for (std::size_t i = 0; i < Parts.Views.size(); ++i) {
        for (int c = 0; c < ColumnCount; ++c) {
            if (Parts.Views[i] != ColumnNames[c])
                continue;
            if (seen[c]) {
                result.Problem =
                    std::string("not a per-ping record: the header names the column ") +
                    ColumnNames[c] + " twice";
                return false;
            }
            seen[c] = true;
            Index[c] = i;
            if (i + 1 > Needed)
                Needed = i + 1;
        }
    }
    std::string missing;
    for (int c = 0; c < ColumnCount; ++c) {
        if (!seen[c])
            missing += std::string(missing.empty() ? "" : ", ") + ColumnNames[c];
    }
    if (!missing.empty()) {
        result.Problem = std::string("not a per-ping record: the first line is not its header (") +
                         RecordHeader + "); it lacks " + missing;
        return false;
    }
    return true;
}

void Reader::Damage(Record& record, std::uint64_t number, std::string reason) {
    ++record.Damaged;
    ++DamagedSinceLastPing;
    if (record.FirstDamaged.size() < Record::MaxListedDamaged)
        record.FirstDamaged.push_back({number, std::move(reason)});
}

void Reader::CountTarget(Record& record, std::string_view destination, std::string_view address) {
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

void Reader::ReadLine(std::string_view line, std::uint64_t number, Record& record) {
    if (line.empty()) {
        Damage(record, number, "an empty line");
        return;
    }
    if (!Split(line, Parts)) {
        Damage(record, number, "a quote is out of place or a quoted field is not closed");
        return;
    }
    const std::vector<std::string_view>& f = Parts.Views;
    if (f.size() < Needed) {
        Damage(record, number,
               std::to_string(f.size()) + (f.size() == 1 ? " field" : " fields") +
                   " where the header's columns need " + std::to_string(Needed));
        return;
    }
    if (f[Index[Time]] == ColumnNames[Time] && f[Index[Sequence]] == ColumnNames[Sequence]) {
        // The header again: another record joined on; its pings are a new test.
        NextStartsTest = true;
        return;
    }
    const std::optional<std::int64_t> time = ParseUtcTime(f[Index[Time]]);
    if (!time) {
        Damage(record, number,
               "time " + Quote(f[Index[Time]]) +
                   " is not a UTC time like 2026-12-13T21:53:22.104Z");
        return;
    }
    std::uint64_t sequence = 0;
    if (!ParseNumber(f[Index[Sequence]], std::numeric_limits<std::uint64_t>::max(), sequence)) {
        Damage(record, number, "sequence " + Quote(f[Index[Sequence]]) + " is not a whole number");
        return;
    }
    std::uint64_t status = 0;
    if (!ParseNumber(f[Index[Status]], std::numeric_limits<std::uint32_t>::max(), status)) {
        Damage(record, number, "status " + Quote(f[Index[Status]]) + " is not a status code");
        return;
    }
    std::uint64_t rtt = 0;
    const std::string_view rttText = f[Index[RttUs]];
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

    Ping ping;
    ping.Time = *time;
    ping.Status = static_cast<std::uint32_t>(status);
    ping.RttUs = status == 0 ? static_cast<std::uint32_t>(rtt) : 0;
    ping.DamagedBefore = DamagedSinceLastPing;
    ping.NewTest = NextStartsTest || sequence <= LastSequence;
    record.Pings.push_back(ping);
    DamagedSinceLastPing = 0;
    NextStartsTest = false;
    LastSequence = sequence;

    CountTarget(record, f[Index[Destination]], f[Index[Address]]);
    if (status != 0) {
        if (LastFailureCount == nullptr || LastFailureStatus != status) {
            auto [it, added] = record.FailureStatuses.try_emplace(ping.Status);
            if (added)
                it->second.Text = std::string(f[Index[StatusText]]);
            LastFailureStatus = ping.Status;
            LastFailureCount = &it->second;
        }
        ++LastFailureCount->Pings;
    }
}

ReadResult Reader::Read(std::string_view text) {
    ReadResult result;
    Record& record = result.Data;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    if (text.empty()) {
        result.BadLine = 1;
        result.Problem = "the file is empty, where a per-ping record starts with its header line";
        return result;
    }

    // Lines of the monitors are some 60 bytes long.
    record.Pings.reserve(text.size() / 56 + 16);
    std::size_t pos = 0;
    std::uint64_t number = 0;
    while (pos < text.size()) {
        const char* start = text.data() + pos;
        const void* lf = std::memchr(start, '\n', text.size() - pos);
        const bool whole = lf != nullptr;
        const std::size_t length =
            whole ? static_cast<std::size_t>(static_cast<const char*>(lf) - start)
                  : text.size() - pos;
        std::string_view line(start, length);
        pos += length + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (number == 1) {
            if (!ReadHeader(line, result))
                return result;
            continue;
        }
        if (!whole) {
            Damage(record, number,
                   "the file ends inside this line (no line end): it was cut off, or is still "
                   "being written");
            continue;
        }
        ReadLine(line, number, record);
    }
    record.Lines = number;
    record.DamagedAtEnd = DamagedSinceLastPing;
    result.IsRecord = true;
    result.BadLine = 0;
    return result;
}

} // namespace

ReadResult ParseRecord(std::string_view text) {
    Reader reader;
    return reader.Read(text);
}

} // namespace tarvelo::report
