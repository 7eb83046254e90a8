// Preloaded into a program under test (LD_PRELOAD): the first time the
// program reads from or maps the file named in TARVELO_TEST_TRUNCATE_FILE,
// the file is cut to TARVELO_TEST_TRUNCATE_TO bytes right after, as another
// program truncating it at that moment would. Nothing else changes.

#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool done = false;

bool IsTheFile(int fd) {
    const char* path = std::getenv("TARVELO_TEST_TRUNCATE_FILE");
    if (done || path == nullptr || fd < 0)
        return false;
    struct stat file {
    }, named{};
    return ::fstat(fd, &file) == 0 && ::stat(path, &named) == 0 && S_ISREG(file.st_mode) &&
           file.st_dev == named.st_dev && file.st_ino == named.st_ino;
}

void Truncate() {
    done = true;
    const char* to = std::getenv("TARVELO_TEST_TRUNCATE_TO");
    if (::truncate(std::getenv("TARVELO_TEST_TRUNCATE_FILE"), to ? std::atoll(to) : 0) != 0)
        std::abort();
}

template <typename F> F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    const bool cut = IsTheFile(fd);
    const ssize_t n = real(fd, buffer, count);
    if (cut)
        Truncate();
    return n;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static const auto real = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    const bool cut = IsTheFile(fd);
    void* mapped = real(address, length, protection, flags, fd, offset);
    if (cut)
        Truncate();
    return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mmap(address, length, protection, flags, fd, offset);
}

} // extern "C"
