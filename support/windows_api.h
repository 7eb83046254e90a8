#pragma once

// The Windows calls behind the clock and the files (clock_win32.cpp,
// files_win32.cpp), in plain C++ so that a program without Qt can run them.
// Windows only.

#include <cstdint>
#include <cstdio>

namespace tarvelo::win32 {

// Milliseconds since the system started (GetTickCount64): never set, never
// steps, and counts while the machine sleeps.
int64_t TickCountMs();

// Removes the file named in the ANSI code page; false when the system refuses.
bool DeleteFileAnsi(const char* path);

// Forces what the stream has handed to the system onto the disk (_commit);
// false with errno set when the system reports a failure.
bool CommitToDisk(std::FILE* stream);

// Opens the file (named in the ANSI code page) in Notepad without waiting for
// it; false when Notepad could not be started.
bool OpenInNotepad(const char* path);

// Where the log goes until the user types another name.
extern const char DefaultLogPath[];

} // namespace tarvelo::win32
