#include "output.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo::report {

namespace {

QString Reason(int error) {
    if (error == ELOOP)
        return QStringLiteral("it is a symbolic link, which is not followed");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes`; the system's error number, or 0.
int WriteAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        left -= n;
    }
    return 0;
}

// A device or a pipe named as the output takes the page as it is.
bool WriteInPlace(const QByteArray& name, const QByteArray& bytes, QString& error) {
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = Reason(errno);
        return false;
    }
    const int failure = WriteAll(fd, bytes);
    if (::close(fd) != 0 && failure == 0 && errno != EINTR) {
        error = Reason(errno);
        return false;
    }
    if (failure != 0) {
        error = Reason(failure);
        return false;
    }
    return true;
}

// Creates a new file of a name no one else uses, beside the output, as the
// output would be created (its mode from the umask).
int CreateTemporary(const QString& folder, const QString& base, QByteArray& name) {
    for (int attempt = 0;; ++attempt) {
        name = QFile::encodeName(folder + QStringLiteral("/.") + base + QStringLiteral(".") +
                                 QString::number(QRandomGenerator::global()->generate64(), 36) +
                                 QStringLiteral(".tmp"));
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt == 100)
            return fd;
    }
}

} // namespace

bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            error = Reason(ELOOP);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = Reason(EISDIR);
            return false;
        }
        if (!S_ISREG(st.st_mode))
            return WriteInPlace(name, bytes, error);
    } else if (errno != ENOENT) {
        error = Reason(errno);
        return false;
    }

    // The whole page goes into a new file beside the old one, onto the disk,
    // and only then takes the old one's name: whatever fails on the way, the
    // old page stays whole and the new file goes. A link planted at the name
    // meanwhile is replaced, never followed.
    const QFileInfo info(path);
    const QString folder = info.path();
    QByteArray temporary;
    const int fd = CreateTemporary(folder, info.fileName(), temporary);
    if (fd < 0) {
        const int why = errno;
        error = Reason(why);
        if (why == EACCES || why == EPERM || why == EROFS)
            error += QStringLiteral(" (the new page is written to a new file in the same folder "
                                    "first, so the folder must be writable)");
        return false;
    }
    int failure = WriteAll(fd, bytes);
    if (failure == 0 && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && failure == 0 && errno != EINTR)
        failure = errno;
    if (failure == 0 && ::rename(temporary.constData(), name.constData()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        error = Reason(failure);
        return false;
    }
    // The new name onto the disk too.
    const int dir =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace tarvelo::report
