#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace tarvelo {

// The open log of a running test: the C library's buffered file stream,
// opened for reading and appending, bytes written exactly as given. Every
// write is handed to the system at once, so a process that dies loses
// nothing it had written; Sync() also forces it onto the disk. The first
// failing write, flush or close is remembered, and so is a write that lands in
// a file deleted while open.
class LogStream {
public:
    // Opens (creating when missing) for reading and appending; null when the
    // system refuses or the name is not a regular file (a symbolic link is
    // not followed).
    static LogStream* Open(const QString& path);
    ~LogStream();

    LogStream(const LogStream&) = delete;
    LogStream& operator=(const LogStream&) = delete;

    void Write(const QByteArray& bytes);
    void Sync();
    // Closes the stream; a failure to write out the rest counts as a failure.
    void Close();

    const QString& Path() const { return FilePath; }
    bool Failed() const { return FailureErrno != 0; }
    // The system's words for the first failure.
    QString FailureReason() const;

private:
    LogStream(std::FILE* file, const QString& path) : File(file), FilePath(path) {}
    void Fail(int error);

    std::FILE* File;
    QString FilePath;
    int FailureErrno = 0;
};

} // namespace tarvelo
