#include "display_output.h"

namespace tarvelo {

// Windows has no pipe signal, and its console and pipes are written as they
// are.
struct NonBlockingOutput::Stream {
    std::FILE* File = nullptr;
};

NonBlockingOutput::NonBlockingOutput(std::FILE* stream) : Out(std::make_unique<Stream>()) {
    Out->File = stream;
}

NonBlockingOutput::~NonBlockingOutput() = default;

bool NonBlockingOutput::Write(const QByteArray& bytes) {
    const size_t size = static_cast<size_t>(bytes.size());
    const bool written = std::fwrite(bytes.constData(), 1, size, Out->File) == size;
    return std::fflush(Out->File) == 0 && written;
}

void IgnoreBrokenPipes() {}

} // namespace tarvelo
