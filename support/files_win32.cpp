#include "files.h"

#include "windows_api.h"

#include <QFileInfo>

namespace tarvelo {

bool FileExists(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.exists() && !info.isDir();
}

bool DeleteFile(const QString& path) {
    return win32::DeleteFileAnsi(path.toLocal8Bit().constData());
}

bool SyncToDisk(std::FILE* stream) {
    return win32::CommitToDisk(stream);
}

// Windows does not delete a file that a program holds open.
bool IsUnlinked(std::FILE*) {
    return false;
}

QString DefaultLogFileName() {
    return QString::fromLatin1(win32::DefaultLogPath);
}

bool OpenInTextEditor(const QString& path) {
    const QByteArray parameters = path.toLocal8Bit();
    return win32::OpenInNotepad(parameters.constData());
}

} // namespace tarvelo
