#include "files.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo {

bool FileExists(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFile(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool SyncToDisk(std::FILE* stream) {
    return ::fsync(::fileno(stream)) == 0;
}

bool IsUnlinked(std::FILE* stream) {
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && st.st_nlink == 0;
}

QString DefaultLogFileName() {
    return QDir::home().absoluteFilePath(QStringLiteral("Tarvelo.TXT"));
}

bool OpenInTextEditor(const QString& path) {
    // The desktop's opener (xdg-open) picks the user's editor for the file.
    // The path travels as one argument of a direct exec, never through a
    // shell; a leading "-" would read as an option, so such a relative path
    // is spelled "./-...".
    QString argument = path;
    if (argument.startsWith(QLatin1Char('-')))
        argument.prepend(QStringLiteral("./"));
    return QProcess::startDetached(QStringLiteral("xdg-open"), {argument});
}

} // namespace tarvelo
