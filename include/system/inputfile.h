#pragma once

// Files opened for reading, and the descriptor a stream of one reads from,
// so a reader of a pipe can wait on it beside other work.

#include <fstream>
#include <istream>
#include <string>

namespace wpxconv::detail {

// Opens a file for reading. The stream is left failed when the file does not
// open or is a directory (which would open, then read as empty), so callers
// test good() and report with their own message.
std::ifstream openInputFile(const std::string& path, std::ios::openmode mode = std::ios::in);

// The descriptor that input reads from when it reads an open file, as one
// that openInputFile opened does, where the standard library tells it (GCC's
// does); -1 otherwise, and for any other stream, which cannot be waited on.
int inputDescriptor(std::istream& input);

}  // namespace wpxconv::detail
