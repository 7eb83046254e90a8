#pragma once

#include <QByteArray>

#include <cstdio>
#include <memory>

namespace tarvelo {

// A stream that the monitor writes display lines or messages to without ever
// waiting for it: a pipe that nobody reads, a stopped terminal or a stalled
// journal makes a write fail at once instead of holding up the pings. What
// cannot be written now is dropped; a line begun is finished before the next
// one is taken.
class NonBlockingOutput {
public:
    explicit NonBlockingOutput(std::FILE* stream);
    ~NonBlockingOutput();
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

    // Writes `bytes`, or what of them the stream takes now (the rest goes
    // before the next write); false when they were dropped.
    bool Write(const QByteArray& bytes);

private:
    struct Stream;
    std::unique_ptr<Stream> Out;
};

// Standard output and error as the tests of one monitor share them: one
// writer for each, and the notice that display lines are dropped said once
// for all of them.
struct DisplayStreams {
    DisplayStreams(std::FILE* outStream, std::FILE* errStream) : out(outStream), err(errStream) {}
    NonBlockingOutput out;
    NonBlockingOutput err;
    bool dropsReported = false;
};

// A write to a pipe whose reader has gone fails (EPIPE) instead of ending the
// program (SIGPIPE).
void IgnoreBrokenPipes();

} // namespace tarvelo
