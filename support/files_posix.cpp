#include "files.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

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

bool SyncDataToDisk(std::FILE* stream) {
    return ::fdatasync(::fileno(stream)) == 0;
}

bool IsUnlinked(std::FILE* stream) {
    struct stat st {};
    return ::fstat(::fileno(stream), &st) == 0 && st.st_nlink == 0;
}

QString DefaultLogFileName() {
    return QDir::home().absoluteFilePath(QStringLiteral("Tarvelo.TXT"));
}

namespace {

// Watches one opener process through a descriptor for it (pidfd): when the
// process ends, collects its exit status and reports. Goes with its context;
// a process still running then is left alone and never killed.
class OpenerWatch final : public QObject {
public:
    OpenerWatch(pid_t pid, int pidfd, QObject* context, std::function<void(bool)> done)
        : QObject(context), Pid(pid), PidFd(pidfd), Done(std::move(done)),
          Notifier(pidfd, QSocketNotifier::Read, this) {
        connect(&Notifier, &QSocketNotifier::activated, this, &OpenerWatch::Ended);
    }
    ~OpenerWatch() override { ::close(PidFd); }

private:
    void Ended() {
        Notifier.setEnabled(false);
        int status = 0;
        pid_t reaped;
        do {
            reaped = ::waitpid(Pid, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        const bool ok = reaped == Pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const std::function<void(bool)> done = std::move(Done);
        deleteLater();
        if (done)
            done(ok);
    }

    pid_t Pid;
    int PidFd;
    std::function<void(bool)> Done;
    QSocketNotifier Notifier;
};

// Where a waiting thread hands the opener's exit status back: the watch while
// it lives, nothing once it has gone.
struct OpenerChannel {
    std::mutex Mutex;
    QObject* Receiver = nullptr;
};

// Without a pidfd (an older kernel, or one that refuses it), a thread of its
// own waits for the opener, so that the process is reaped all the same and
// its outcome reported. Goes with its context; the thread then only reaps.
class OpenerWait final : public QObject {
public:
    OpenerWait(pid_t pid, QObject* context, std::function<void(bool)> done)
        : QObject(context), Channel(std::make_shared<OpenerChannel>()), Done(std::move(done)) {
        Channel->Receiver = this;
        std::thread([pid, channel = Channel] {
            int status = 0;
            pid_t reaped;
            do {
                reaped = ::waitpid(pid, &status, 0);
            } while (reaped < 0 && errno == EINTR);
            const bool ok = reaped == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            std::lock_guard<std::mutex> lock(channel->Mutex);
            if (QObject* receiver = channel->Receiver)
                QMetaObject::invokeMethod(
                    receiver, [receiver, ok] { static_cast<OpenerWait*>(receiver)->Ended(ok); },
                    Qt::QueuedConnection);
        }).detach();
    }
    ~OpenerWait() override {
        std::lock_guard<std::mutex> lock(Channel->Mutex);
        Channel->Receiver = nullptr;
    }

private:
    void Ended(bool ok) {
        const std::function<void(bool)> done = std::move(Done);
        deleteLater();
        if (done)
            done(ok);
    }

    std::shared_ptr<OpenerChannel> Channel;
    std::function<void(bool)> Done;
};

} // namespace

void OpenInTextEditor(const QString& path, QObject* context, std::function<void(bool ok)> done) {
    // The desktop's opener (xdg-open) picks the user's editor for the file.
    // The path travels as one argument of a direct exec, never through a
    // shell; a leading "-" would read as an option, so such a relative path
    // is spelled "./-...".
    QString argument = path;
    if (argument.startsWith(QLatin1Char('-')))
        argument.prepend(QStringLiteral("./"));
    QByteArray program("xdg-open");
    QByteArray file = QFile::encodeName(argument);
    char* argv[] = {program.data(), file.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        done(false);
        return;
    }
    // The opener reports whether the desktop could open the file through its
    // exit status; it is watched without a thread and without blocking.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        try {
            new OpenerWait(pid, context, std::move(done));
        } catch (const std::system_error&) {
            // No thread to be had: the opener is left to end as a zombie,
            // which init reaps once this process ends; started is all we
            // learn.
        }
        return;
    }
    new OpenerWatch(pid, pidfd, context, std::move(done));
}

} // namespace tarvelo
