#include "files.h"

#include "windows_api.h"

#include <QFileInfo>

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
    return win32::DeleteFileAnsi(path.toLocal8Bit().constData());
}

bool SyncToDisk(std::FILE* stream) {
    return win32::CommitToDisk(stream);
}

bool SyncDataToDisk(std::FILE* stream) {
    return win32::CommitToDisk(stream);
}

// Windows does not delete a file that a program holds open.
bool IsUnlinked(std::FILE*) {
    return false;
}

QString DefaultLogFileName() {
    return QString::fromLatin1(win32::DefaultLogPath);
}

void OpenInTextEditor(const QString& path, QObject*, std::function<void(bool ok)> done) {
    const QByteArray parameters = path.toLocal8Bit();
    // The shell reports at once whether Notepad could be started.
    done(win32::OpenInNotepad(parameters.constData()));
}

} // namespace tarvelo
