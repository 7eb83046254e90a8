#include "display_output.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvelo {

// How the descriptor is written without waiting. O_NONBLOCK is never set on
// the descriptor that was inherited: its open file is shared with the shell
// or whoever else writes to it, and would fail their writes too.
struct NonBlockingOutput::Stream {
    enum class Way {
        Plain,     // a regular file: writes do not wait for a reader
        OwnOpen,   // a pipe or a terminal opened anew, non-blocking
        Socket,    // a socket (the journal): each send without waiting
        PollFirst, // a pipe that could not be opened anew: written when it has room
    };
    int Fd = -1;
    Way How = Way::Plain;
    QByteArray Pending;

    ssize_t Put(const char* data, size_t size) {
        ssize_t n;
        do {
            switch (How) {
            case Way::Socket:
                n = ::send(Fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            case Way::PollFirst: {
                pollfd p{Fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) {
                    errno = EAGAIN;
                    return -1;
                }
                n = ::write(Fd, data, size);
                break;
            }
            default:
                n = ::write(Fd, data, size);
                break;
            }
        } while (n < 0 && errno == EINTR);
        return n;
    }

    // Writes what it can of `bytes`; true once they are all out.
    bool PutAll(QByteArray& bytes) {
        while (!bytes.isEmpty()) {
            const ssize_t n = Put(bytes.constData(), static_cast<size_t>(bytes.size()));
            if (n <= 0)
                return false;
            bytes.remove(0, static_cast<qsizetype>(n));
        }
        return true;
    }
};

NonBlockingOutput::NonBlockingOutput(std::FILE* stream) : Out(std::make_unique<Stream>()) {
    std::fflush(stream);
    const int fd = ::fileno(stream);
    Out->Fd = fd;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        Out->How = Stream::Way::Socket;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A new open file of the same pipe or terminal, through /proc, carries
        // O_NONBLOCK for this process alone.
        const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
        const int own =
            ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_APPEND);
        if (own >= 0) {
            Out->Fd = own;
            Out->How = Stream::Way::OwnOpen;
        } else {
            Out->How = Stream::Way::PollFirst;
        }
    }
}

NonBlockingOutput::~NonBlockingOutput() {
    if (Out->How == Stream::Way::OwnOpen)
        ::close(Out->Fd);
}

bool NonBlockingOutput::Write(const QByteArray& bytes) {
    if (Out->Fd < 0 || !Out->PutAll(Out->Pending))
        return false;
    Out->Pending = bytes;
    const qsizetype size = Out->Pending.size();
    Out->PutAll(Out->Pending);
    // Nothing of it went: dropped. Part of it went: the rest follows first
    // thing next time.
    if (Out->Pending.size() == size && size > 0) {
        Out->Pending.clear();
        return false;
    }
    return true;
}

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace tarvelo
