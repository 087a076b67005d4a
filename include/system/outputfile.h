#pragma once

// The output of a run, written in pieces as they are made. Opening it
// creates or empties the file and throws std::invalid_argument "Couldn't
// save output file. Path doesn't exist."; a write, flush or close that fails
// throws std::runtime_error "Couldn't write output file.".
//
// An output is either kept, once close() and keep() are done, or left
// empty: dropped before, after a failure, it is truncated to nothing, and
// until close() an interruption of the run empties it too. Outputs that
// cannot be truncated (a pipe, a terminal) keep what they were sent.
//
// Small writes are gathered in a buffer of a few KiB and large ones go out
// at once, so that a failing device is noticed at the same writes whatever
// the size of the job.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "system/bytesink.h"

namespace wpxconv::detail {

class OutputFile final : public ByteSink {
public:
    explicit OutputFile(const std::string& path);
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(const void* data, std::size_t byteCount) override;
    void write(std::string_view text) { write(text.data(), text.size()); }

    // Writes over bytes already written, byteCount bytes at offset from the
    // start; only for a seekable output.
    void writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) override;
    // Whether writeAt can be used: a regular file.
    bool seekable() const override { return isRegularFile; }

    // From now on a failed write does not throw: later writes are dropped
    // until releaseWriteErrors() reports it, at the point of the run where
    // the bytes are due. Failed writes then throw again.
    void holdWriteErrors() override { holdingErrors = true; }
    void releaseWriteErrors() override;

    void flush() override;
    // Flushes and closes; the output is then complete. Until keep(), a
    // failure still empties it: the last report of a run, which comes after
    // the close, may yet fail the run.
    void close();
    // The closed output stays as it is, whatever follows.
    void keep();

private:
    void writeNow(const void* data, std::size_t byteCount);
    void fail();

    int descriptor = -1;
    int closedDescriptor = -1;  // a closed regular file's, until keep(), to empty it by
    bool isRegularFile = false;
    bool holdingErrors = false;
    bool writeFailed = false;
    std::vector<char> buffer;
    std::size_t buffered = 0;
};

}  // namespace wpxconv::detail
