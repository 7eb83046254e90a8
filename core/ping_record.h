#pragma once

#include "monitor_observer.h"

#include "support/clock.h"
#include "verdict/verdict.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <optional>

namespace tarvelo {

// What a record line tells (its `kind` column).
enum class RecordKind {
    Ping,    // a counted ping: the destination's, or a probe's (see `role`)
    Late,    // a reply that came after its ping's time-out; not counted
    Sleep,   // this machine was suspended
    Path,    // this machine's path to the destination, read anew
    Hop,     // the provider's first hop toward the destination, found (or not)
    Verdict, // an outage's verdict: declared, changed or final
};

// One record line of any kind. A ping or late line is its ping's outcome; the
// other kinds use of it only the times and the destination (and a hop line
// the address), with their own columns.
struct RecordLine {
    RecordKind kind = RecordKind::Ping;
    PingOutcome ping;
    std::optional<Verdict> verdict;
    int64_t durationMs = -1; // -1: none
    QString detail;

    static RecordLine Counted(const PingOutcome& outcome);
    // A reply past its ping's time-out: the ping's tick and sequence, the
    // reply's round trip, and when it came.
    static RecordLine Late(const PingOutcome& outcome);
    // A sleep of `durationMs` found by the reading `found`: it began that
    // long before.
    static RecordLine Sleep(const ClockReading& found, int64_t durationMs);
    // The path to `destination` as read at `at`.
    static RecordLine Path(const QString& destination, const ClockReading& at, LocalPath state,
                           const QString& interfaceName, const QString& gateway);
    // The provider's first hop toward `destination`, `ttl` hops away;
    // an empty `hop` (and ttl 0) when none was found.
    static RecordLine Hop(const QString& destination, const ClockReading& at, const QString& hop,
                          int ttl);
    static RecordLine Judged(const QString& destination, const ClockReading& at,
                             const VerdictEvent& event);
};

// The `kind` column's word for each kind ("ping", "late", "sleep", "path",
// "hop", "verdict").
const char* RecordKindName(RecordKind kind);

// The per-ping record: one line per counted ping, and per event that tells
// where an outage was, in a CSV file (RFC 4180 quoting, LF line ends, UTF-8)
// that is appended to, with a header line when the file is new
// (docs/record.md describes it for its readers):
//
//     time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms,kind,role,verdict,duration_ms,detail
//     2026-12-13T21:53:22.104Z,0,127.0.0.1,127.0.0.1,0,Success,87,2026-12-13T21:53:22.104Z,3600104,ping,destination,,,
//
// One line is one event: no field holds a line break (one given is written as
// a blank), so a line cut off by a crash damages that line alone. Each line is
// handed to the system as it is written; Sync() and Close() also force the
// file's data onto the disk. The first failing write is remembered; the lines
// after it are still tried.
class PingRecord {
public:
    PingRecord() = default;
    ~PingRecord();
    PingRecord(const PingRecord&) = delete;
    PingRecord& operator=(const PingRecord&) = delete;

    static const char Header[];
    // What ends a line that an earlier run left without its line end: with it
    // the cut line can never be read as a whole one, whichever field it was
    // cut in (an opening or closing quote that no field can have there).
    static const char CutOffEnd[];

    // Opens (creating when missing, never through a symbolic link) and makes
    // the file ready for this run's lines: the header into a new file (or the
    // rest of it, where an earlier run was cut off inside it), a cut-off last
    // line ended, and the header again where the file starts with another
    // one (a record of an earlier version), so that the lines after it are
    // read by their own columns. Then forced to disk. False with the
    // system's words.
    bool Open(const QString& path, QString& why);
    bool IsOpen() const { return File != nullptr; }
    const QString& Path() const { return FilePath; }
    // Writes one line; false when this write failed.
    bool Write(const PingOutcome& outcome) { return Write(RecordLine::Counted(outcome)); }
    bool Write(const RecordLine& line);
    // Forces what was written onto the disk; false when that failed.
    bool Sync();
    bool Failed() const { return FailureErrno != 0; }
    QString FailureReason() const;
    // Forces the file to disk and closes it.
    void Close();

    // The line for one outcome or event, line end included.
    static QByteArray Line(const PingOutcome& outcome) {
        return Line(RecordLine::Counted(outcome));
    }
    static QByteArray Line(const RecordLine& line);

private:
    bool Put(const QByteArray& bytes);
    bool PrepareForAppend();
    void Fail(int error);

    std::FILE* File = nullptr;
    QString FilePath;
    int FailureErrno = 0;
};

} // namespace tarvelo
