/*
 * Fills closed descriptors among 0 to 2 with /dev/null, so that files opened later don't land
 * there, and tells whether a path leads to standard output's file.
 */
#include "standarddescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

void openClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free number: the lower ones are open by now.
        open("/dev/null", O_RDWR);
    }
}

bool isStandardOutput(const std::string& path) {
    if (path.empty()) return false;
    struct stat standardOutput {};
    struct stat named {};
    if (fstat(STDOUT_FILENO, &standardOutput) != 0 || stat(path.c_str(), &named) != 0) return false;
    // Device and inode together identify a file, whatever path leads to it.
    return standardOutput.st_dev == named.st_dev && standardOutput.st_ino == named.st_ino;
}
