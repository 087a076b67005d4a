#pragma once

// An output file that is either written whole or reported as failed: opening
// it creates or empties the file and throws std::invalid_argument with the
// "cannot open" message; a write, flush or close that fails throws
// std::runtime_error with the "cannot write" message.

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

class OutputFile {
public:
    explicit OutputFile(const std::string& path);

    void write(const void* data, std::size_t byteCount);
    void write(std::string_view text) { write(text.data(), text.size()); }

    void flush();
    // Flushes and closes; a file dropped without close() was not completed.
    void close();

private:
    std::ofstream stream;
};
