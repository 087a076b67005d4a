// Preloaded into a program under test (LD_PRELOAD) to change one file while
// the program reads it, as another program rewriting it would: once
// WPX_CHANGE_AFTER bytes of the file named by WPX_CHANGE_PATH (its absolute
// path, links resolved) have been read, the byte at WPX_CHANGE_OFFSET has
// its lowest bit flipped, once, before the next read of it goes on.

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);

const char* changingPath() {
    static const char* const path = std::getenv("WPX_CHANGE_PATH");
    return path;
}

bool readsChangingFile(int descriptor) {
    if (changingPath() == nullptr) return false;
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[PATH_MAX];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) return false;
    target[length] = '\0';
    return std::strcmp(target, changingPath()) == 0;
}

void flipTheByte() {
    const off_t offset = static_cast<off_t>(std::strtoull(std::getenv("WPX_CHANGE_OFFSET"), nullptr, 10));
    const int file = open(changingPath(), O_RDWR | O_CLOEXEC);
    unsigned char byte = 0;
    if (file < 0 || pread(file, &byte, 1, offset) != 1) std::abort();
    byte ^= 0x01;
    if (pwrite(file, &byte, 1, offset) != 1) std::abort();
    close(file);
}

}  // namespace

extern "C" ssize_t read(int descriptor, void* buffer, size_t count) {
    static const auto realRead = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
    static const char* const afterText = std::getenv("WPX_CHANGE_AFTER");
    static std::size_t left = afterText != nullptr ? std::strtoull(afterText, nullptr, 10) : 0;
    static bool changed = false;
    if (!readsChangingFile(descriptor)) return realRead(descriptor, buffer, count);
    if (left == 0 && !changed) {
        flipTheByte();
        changed = true;
    }
    const ssize_t got = realRead(descriptor, buffer, count);
    if (got > 0) left -= std::min(left, static_cast<std::size_t>(got));
    return got;
}
