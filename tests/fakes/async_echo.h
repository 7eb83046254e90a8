#pragma once

#include "scripted_echo.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <unistd.h>

namespace tarvelo::test {

// The system's ICMP facility replaced by one that waits the way the real one
// does, through a descriptor, while the test decides when and how each
// request is answered (Answer). A request without an answer ends with a
// time-out once its time-out has passed on the real clock.
class AsyncScriptedEchoService final : public EchoService {
public:
    AsyncScriptedEchoService() {
        if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            Pipe[0] = Pipe[1] = -1;
    }
    ~AsyncScriptedEchoService() override {
        if (waitingWhenClosed)
            *waitingWhenClosed = Active;
        ::close(Pipe[0]);
        ::close(Pipe[1]);
    }

    // Answers the request under way. An answer given while none is under way
    // is stale, like a late reply on a real socket: the next request drops it.
    void Answer(const EchoOutcome& outcome) {
        Outcome = outcome;
        Answered = true;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(Pipe[1], &byte, 1);
    }

    bool Waiting() const { return Active; }
    int begins = 0;
    int continues = 0;
    int cancels = 0;
    uint32_t lastTimeoutMs = 0;
    // Set at destruction: whether a request was still being waited for.
    bool* waitingWhenClosed = nullptr;
    // Runs inside each BeginEcho, with the number of the request (from 1).
    std::function<void(int)> onBegin;

    uint32_t SendEcho(uint32_t, const uint8_t*, uint16_t, uint8_t, uint8_t*, uint32_t, uint32_t,
                      uint32_t& status) override {
        status = IP_GENERAL_FAILURE; // always used without blocking
        return 0;
    }
    bool LookupName(const std::string&, uint32_t&, uint32_t& error) override {
        error = 11001;
        return false;
    }
    int WaitDescriptor() const override { return Pipe[0]; }

    bool BeginEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                   uint32_t timeoutMs, uint32_t& status) override {
        ++begins;
        Destination = destination;
        Request = request;
        RequestSize = requestSize;
        Ttl = ttl;
        lastTimeoutMs = timeoutMs;
        Answered = false;
        Clock.start();
        Active = true;
        status = IP_SUCCESS;
        if (onBegin)
            onBegin(begins);
        return true;
    }

    EchoProgress ContinueEcho(uint8_t* reply, uint32_t replySize, uint32_t& status,
                              int& remainingMs) override {
        ++continues;
        remainingMs = 0;
        char bytes[16];
        while (::read(Pipe[0], bytes, sizeof bytes) > 0) {
        }
        if (Answered) {
            Answered = false;
            Active = false;
            const uint32_t n = WriteScriptedAnswer(Outcome, Destination, Request, RequestSize, Ttl,
                                                   reply, replySize, status);
            return n != 0 ? EchoProgress::Answered : EchoProgress::Ended;
        }
        const qint64 left = qint64(lastTimeoutMs) - Clock.elapsed();
        if (left > 0) {
            remainingMs = int(left);
            return EchoProgress::Waiting;
        }
        Active = false;
        status = IP_REQ_TIMED_OUT;
        return EchoProgress::Ended;
    }

    void CancelEcho() override {
        ++cancels;
        Active = false;
    }

private:
    int Pipe[2] = {-1, -1};
    bool Active = false;
    bool Answered = false;
    EchoOutcome Outcome;
    uint32_t Destination = 0;
    const uint8_t* Request = nullptr;
    uint16_t RequestSize = 0;
    uint8_t Ttl = 0;
    QElapsedTimer Clock;
};

} // namespace tarvelo::test
