#pragma once

// Files opened for reading, as streams that know the descriptor they read
// from, so a reader of a pipe can wait on it beside other work.

#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <string>

namespace wpxconv::detail {

// A file read through a stream buffer of the usual size. The stream is left
// failed when the file does not open or is a directory (which would open,
// then read as empty), so callers test good() and report with their own
// message.
class InputFile : public std::istream {
public:
    // Open nothing yet: failed until open() succeeds.
    InputFile();
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    void open(const std::string& path);
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> file;
};

// The descriptor that input reads from when it reads an InputFile; -1 for
// any other stream, which cannot be waited on.
int inputDescriptor(std::istream& input);

}  // namespace wpxconv::detail
