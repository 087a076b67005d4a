/*
 * Fills standard descriptors that are closed and remembers which they were, so that a path leading
 * to one can be told apart. openClosedStandardDescriptors() has to run before other files are
 * opened, or one of those could take a free standard number and pass for open.
 */
#include "system/standarddescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "system/linkchain.h"

namespace wpxconv::detail {

namespace {

bool closedAtStart[STDERR_FILENO + 1] = {};

// The standard descriptor a /dev/fd/N or /proc/self/fd/N path names, or -1.
int standardDescriptorNamed(const std::filesystem::path& path) {
    const std::string text = path.lexically_normal().string();
    const std::string ownProcess = "/proc/" + std::to_string(getpid()) + "/fd/";
    for (const std::string& directory : {std::string("/dev/fd/"), std::string("/proc/self/fd/"), ownProcess}) {
        // Exactly one character may follow the directory: /dev/fd/1 matches, /dev/fd/12 does not.
        if (text.size() == directory.size() + 1 && text.starts_with(directory)) {
            const char number = text.back();
            if (number >= '0' && number <= '2') return number - '0';
        }
    }
    return -1;
}

}  // namespace

void openClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        closedAtStart[descriptor] = true;
        // open() takes the lowest free number: the lower ones are open by now.
        open("/dev/null", O_RDWR);
    }
}

bool namesClosedStandardDescriptor(const std::string& path) {
    // Each step is looked at, not just the end: /dev/stdout may lead through /proc/self/fd/1 to
    // /dev/null, and only the middle step shows the descriptor.
    for (const std::filesystem::path& step : linkChain(path)) {
        const int descriptor = standardDescriptorNamed(step);
        if (descriptor >= 0) return closedAtStart[descriptor];
    }
    return false;
}

bool isStandardOutput(const std::string& path) {
    if (path.empty()) return false;
    struct stat standardOutput {};
    struct stat named {};
    if (fstat(STDOUT_FILENO, &standardOutput) != 0 || stat(path.c_str(), &named) != 0) return false;
    // Device and inode together identify a file, whatever name or link leads to it.
    return standardOutput.st_dev == named.st_dev && standardOutput.st_ino == named.st_ino;
}

}  // namespace wpxconv::detail
