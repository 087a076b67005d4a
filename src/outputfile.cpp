/*
 * Writes a binary file and turns each failed stream operation into an exception. Construction
 * creates or empties the file. Callers must end with close(), since a file stream that is merely
 * destroyed does not report a failed last flush.
 */
#include "outputfile.h"

#include <stdexcept>

#include "messages.h"

OutputFile::OutputFile(const std::string& path) : stream(path, std::ios::binary | std::ios::trunc) {
    if (!stream.good()) throw std::invalid_argument(Messages::outputNotOpened);
}

void OutputFile::write(const void* data, std::size_t byteCount) {
    stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(byteCount));
    if (!stream.good()) throw std::runtime_error(Messages::outputNotWritten);
}

void OutputFile::flush() {
    stream.flush();
    if (!stream.good()) throw std::runtime_error(Messages::outputNotWritten);
}

void OutputFile::close() {
    stream.flush();
    stream.close();
    if (!stream.good()) throw std::runtime_error(Messages::outputNotWritten);
}
