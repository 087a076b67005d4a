// Preloaded into a program under test (LD_PRELOAD) to make reading one file
// fail part way, as a failing disk does: once WPX_FAIL_READ_AFTER bytes of
// the file named by WPX_FAIL_READ_PATH (its absolute path, links resolved)
// have been read, every further read() of it fails with EIO.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

bool readsFailingFile(int descriptor) {
    static const char* const failingPath = std::getenv("WPX_FAIL_READ_PATH");
    if (failingPath == nullptr) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    return std::strcmp(target, failingPath) == 0;
}

}  // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t count) {
    static const auto realRead = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    static const char* const limitText = std::getenv("WPX_FAIL_READ_AFTER");
    static std::size_t remaining = limitText != nullptr ? std::strtoull(limitText, nullptr, 10) : 0;
    if (!readsFailingFile(descriptor)) return realRead(descriptor, buffer, count);
    if (remaining == 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = realRead(descriptor, buffer, count < remaining ? count : remaining);
    if (got > 0) remaining -= static_cast<std::size_t>(got);
    return got;
}
