#include "output.h"

#include <QFile>

#include <cerrno>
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

} // namespace

bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    const int fd =
        ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = Reason(errno);
        return false;
    }
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    int failure = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        data += n;
        left -= n;
    }
    if (failure != 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
            if (::ftruncate(fd, 0) != 0) {
                // Nothing more can be done; the write failure is reported.
            }
        ::close(fd);
        error = Reason(failure);
        return false;
    }
    if (::close(fd) != 0 && errno != EINTR) {
        error = Reason(errno);
        return false;
    }
    return true;
}

} // namespace tarvelo::report
