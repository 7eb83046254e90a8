#pragma once

#include <QString>

#include <cstdio>

namespace tarvelo {

// True for an existing entry that is not a directory.
bool FileExists(const QString& path);

// Removes the file; false when the system refuses.
bool DeleteFile(const QString& path);

// Forces what the stream has handed to the system onto the disk; false with
// errno set when the system reports a failure.
bool SyncToDisk(std::FILE* stream);

// True when the file behind the stream no longer has a name: it (or its
// folder) was deleted while open, so what is written to it is lost at close.
bool IsUnlinked(std::FILE* stream);

// Where the log goes until the user types another name: "Tarvelo.TXT" in the
// user's home folder (on Windows the root of drive C:).
QString DefaultLogFileName();

// Opens the file in the desktop's text editor or default application, without
// waiting for it; false when the editor could not be started.
bool OpenInTextEditor(const QString& path);

} // namespace tarvelo
