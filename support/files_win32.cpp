#include "files.h"

#include <QFileInfo>

#include <io.h>
#include <shellapi.h>
#include <windows.h>

namespace tarvelo {

bool FileExists(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

// Windows has no FIFOs or devices among ordinary names, and its links are
// followed by the system's own rules.
bool IsSpecialFile(const QString&) {
    return false;
}

std::FILE* OpenRegularFileForAppend(const QString& path) {
    return std::fopen(path.toLocal8Bit().constData(), "a+b");
}

bool DeleteFile(const QString& path) {
    return DeleteFileA(path.toLocal8Bit().constData()) != 0;
}

bool SyncToDisk(std::FILE* stream) {
    return _commit(_fileno(stream)) == 0;
}

// Windows does not delete a file that a program holds open.
bool IsUnlinked(std::FILE*) {
    return false;
}

QString DefaultLogFileName() {
    return QStringLiteral("C:\\Tarvelo.TXT");
}

void OpenInTextEditor(const QString& path, QObject*, std::function<void(bool ok)> done) {
    const QByteArray parameters = path.toLocal8Bit();
    SHELLEXECUTEINFOA info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_DDEWAIT;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = "Notepad.exe";
    info.lpParameters = parameters.constData();
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWDEFAULT;
    // The shell reports at once whether Notepad could be started.
    done(ShellExecuteExA(&info) != FALSE);
}

} // namespace tarvelo
