/*
 * Wraps Win32 and C runtime calls so that callers get plain bool and integer results without
 * including windows.h.
 */
#include "windows_api.h"

#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace tarvelo::win32 {

const char DefaultLogPath[] = "C:\\Tarvelo.TXT";

int64_t TickCountMs() {
    return static_cast<int64_t>(GetTickCount64());
}

bool DeleteFileAnsi(const char* path) {
    return DeleteFileA(path) != 0;
}

bool CommitToDisk(std::FILE* stream) {
    // Works on the descriptor: bytes still in the stream's own buffer are not covered until fflush
    // hands them over.
    return _commit(_fileno(stream)) == 0;
}

bool OpenInNotepad(const char* path) {
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    // Has the call finish any DDE conversation before it returns, so the result does not depend on
    // later message handling.
    info.fMask = SEE_MASK_FLAG_DDEWAIT;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = "Notepad.exe";
    info.lpParameters = path;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWDEFAULT;
    return ShellExecuteExA(&info) != FALSE;
}

} // namespace tarvelo::win32
