#include "termination.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarvelo {
namespace {

int SignalPipe[2] = {-1, -1};

// Runs in signal context: only an async-signal-safe write, which wakes the
// event loop through the notifier.
void OnSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(SignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

void InstallTerminationHandler(QObject* context, std::function<void()> request,
                               std::function<void()> reload) {
    if (SignalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, SignalPipe) != 0)
        return;
    ::fcntl(SignalPipe[1], F_SETFL, O_NONBLOCK);

    auto* notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [request, reload] {
        char bytes[16];
        const ssize_t n = ::read(SignalPipe[0], bytes, sizeof(bytes));
        // Each byte is a signal's number. An end asked for ends it all; a
        // reload (or several that came together) is done once.
        bool end = n <= 0;
        bool again = false;
        for (ssize_t i = 0; i < n; ++i)
            (bytes[i] == SIGHUP && reload ? again : end) = true;
        if (end)
            request();
        else if (again)
            reload();
    });

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // A signal the program was started with ignored stays ignored: nohup
        // ignores SIGHUP, and a shell ignores SIGINT for a background job.
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace tarvelo
