#pragma once

#include <fstream>
#include <string>

namespace wpxconv::detail {

// Opens a file for reading. The stream is left failed when the file does not
// open or is a directory (which would open, then read as empty), so callers
// test good() and report with their own message.
std::ifstream openInputFile(const std::string& path, std::ios::openmode mode = std::ios::in);

}  // namespace wpxconv::detail
