#pragma once

#include "monitor_observer.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tarvelo {

// The per-ping record: one line per counted ping in a CSV file (RFC 4180
// quoting, LF line ends, UTF-8) that is appended to, with a header line when
// the file is new:
//
//     time,sequence,destination,address,status,status_text,rtt_us
//     2026-12-13T21:53:22.104Z,0,127.0.0.1,127.0.0.1,0,Success,87
//
// Each line is handed to the system as it is written. The first failing
// write is remembered; the lines after it are still tried.
class PingRecord {
public:
    PingRecord() = default;
    ~PingRecord();
    PingRecord(const PingRecord&) = delete;
    PingRecord& operator=(const PingRecord&) = delete;

    static const char Header[];

    // Opens (creating when missing, never through a symbolic link) and
    // writes the header into a new file. False with the system's words.
    bool Open(const QString& path, QString& why);
    bool IsOpen() const { return File != nullptr; }
    const QString& Path() const { return FilePath; }
    // Writes one line; false when this write failed.
    bool Write(const PingOutcome& outcome);
    bool Failed() const { return FailureErrno != 0; }
    QString FailureReason() const;
    void Close();

    // The line for one outcome, line end included.
    static QByteArray Line(const PingOutcome& outcome);

private:
    bool Put(const QByteArray& bytes);

    std::FILE* File = nullptr;
    QString FilePath;
    int FailureErrno = 0;
};

} // namespace tarvelo
