#pragma once

// A program a test starts: a QProcess that is killed and waited for when the
// test leaves it running (a check that failed half-way), and that takes
// signals by number.

#include <QProcess>

#include <signal.h>
#include <sys/types.h>

namespace tarvelo::test {

class ChildProcess : public QProcess {
public:
    using QProcess::QProcess;
    ~ChildProcess() override {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(10000);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends `signal` to the program; nothing when it is not running (a
    // process id of 0 would signal the test's own process group).
    void Signal(int signal) {
        const qint64 pid = processId();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), signal);
    }
};

} // namespace tarvelo::test
