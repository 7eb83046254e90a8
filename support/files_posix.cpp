#include "files.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo {

bool FileExists(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsSpecialFile(const QString& path) {
    if (path.isEmpty())
        return false;
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::FILE* OpenRegularFileForAppend(const QString& path) {
    // Not blocking: a FIFO put in the log's place must not hang the window
    // before it is refused below.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "a+b");
    if (file == nullptr)
        ::close(fd);
    return file;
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
