/*
 * Appends bytes to a log through a C stream, flushing on every write. Errors are not returned: the
 * first is stored and stays readable after closing. Once closed, writes and syncs do nothing.
 */
#include "logstream.h"

#include "support/files.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace tarvelo {

LogStream* LogStream::Open(const QString& path) {
    std::FILE* file = OpenRegularFileForAppend(path);
    return file ? new LogStream(file, path) : nullptr;
}

LogStream::~LogStream() {
    Close();
}

void LogStream::Fail(int error) {
    // A later ENOENT cannot replace an earlier ENOSPC; an error of 0 becomes EIO, so the failure
    // still shows.
    if (FailureErrno == 0)
        FailureErrno = error != 0 ? error : EIO;
}

void LogStream::Write(const QByteArray& bytes) {
    if (!File)
        return;
    // Successful calls leave errno alone, so a stale value could otherwise be reported.
    errno = 0;
    const size_t size = static_cast<size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, File) != size) {
        Fail(errno);
        return;
    }
    if (std::fflush(File) != 0) {
        Fail(errno);
        return;
    }
    // The system takes writes to a file that was deleted under us and drops
    // them at close: that is a failure too.
    if (IsUnlinked(File))
        Fail(ENOENT);
}

void LogStream::Sync() {
    if (!File)
        return;
    errno = 0;
    if (std::fflush(File) != 0 || !SyncToDisk(File))
        Fail(errno);
}

void LogStream::Close() {
    if (!File)
        return;
    Sync();
    errno = 0;
    if (std::fclose(File) != 0)
        Fail(errno);
    // fclose ends the stream even when it fails; null makes the destructor's second Close
    // harmless.
    File = nullptr;
}

QString LogStream::FailureReason() const {
    return FailureErrno ? QString::fromLocal8Bit(std::strerror(FailureErrno)) : QString();
}

} // namespace tarvelo
