#pragma once

#include <QObject>
#include <QString>

#include <cstdio>
#include <functional>

namespace tarvelo {

// True for an existing entry that is not a directory.
bool FileExists(const QString& path);

// True for an existing entry that is neither a regular file nor a directory:
// a symbolic link (looked at itself, not followed), a FIFO, a device, a
// socket.
bool IsSpecialFile(const QString& path);

// Opens the file for reading and appending, created when missing, the stream
// buffered by the C library. Refuses (null, errno set) a name that is a
// symbolic link, even one to a file, and anything that is not a regular file
// once opened; the check is made on the open descriptor, so nothing can be
// swapped in between.
std::FILE* OpenRegularFileForAppend(const QString& path);

// Removes the file; false when the system refuses.
bool DeleteFile(const QString& path);

// Forces what the stream has handed to the system onto the disk; false with
// errno set when the system reports a failure.
bool SyncToDisk(std::FILE* stream);

// The same for the file's data and what is needed to read it back (its size),
// not its other attributes (fdatasync): cheaper where that is all that counts.
bool SyncDataToDisk(std::FILE* stream);

// True when the file behind the stream no longer has a name: it (or its
// folder) was deleted while open, so what is written to it is lost at close.
bool IsUnlinked(std::FILE* stream);

// Where the log goes until the user types another name: "Tarvelo.TXT" in the
// user's home folder (on Windows the root of drive C:).
QString DefaultLogFileName();

// Opens the file in the desktop's text editor or default application without
// waiting for it. `done` runs later on this thread, unless `context` is gone by
// then: with true once the desktop's opener has done its work, with false
// when it could not be started or reported a failure (no application for the
// file, or the application failed). The editor itself is never waited for.
void OpenInTextEditor(const QString& path, QObject* context, std::function<void(bool ok)> done);

} // namespace tarvelo
