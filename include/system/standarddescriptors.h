#pragma once

// The standard descriptors: reopened when closed, and told apart from the run's files.

#include <string>

namespace wpxconv::detail {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes their numbers and receives what is
// printed for standard output or standard error.
void openClosedStandardDescriptors();

// Whether path reaches, through /dev/stdout, /dev/fd/N or /proc/self/fd/N,
// one of those descriptors that was closed at start: it names no file, as it
// did before the placeholder took its number, and writing there would lose
// the data while seeming to succeed.
bool namesClosedStandardDescriptor(const std::string& path);

// Whether path names the file standard output writes to: the same device and
// inode, which a pipe reached through /dev/stdout also has. False for an
// empty path or one that does not exist.
bool isStandardOutput(const std::string& path);

}  // namespace wpxconv::detail
