#pragma once

#include "monitor_observer.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tarvelo {

// The per-ping record: one line per counted ping in a CSV file (RFC 4180
// quoting, LF line ends, UTF-8) that is appended to, with a header line when
// the file is new (docs/record.md describes it for its readers):
//
//     time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms
//     2026-12-13T21:53:22.104Z,0,127.0.0.1,127.0.0.1,0,Success,87,2026-12-13T21:53:22.104Z,3600104
//
// One line is one ping: no field holds a line break (one given is written as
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
    bool Write(const PingOutcome& outcome);
    // Forces what was written onto the disk; false when that failed.
    bool Sync();
    bool Failed() const { return FailureErrno != 0; }
    QString FailureReason() const;
    // Forces the file to disk and closes it.
    void Close();

    // The line for one outcome, line end included.
    static QByteArray Line(const PingOutcome& outcome);

private:
    bool Put(const QByteArray& bytes);
    bool PrepareForAppend();
    void Fail(int error);

    std::FILE* File = nullptr;
    QString FilePath;
    int FailureErrno = 0;
};

} // namespace tarvelo
