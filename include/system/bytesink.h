#pragma once

// Where a container or a stream is written: a file, or memory.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace wpxconv::detail {

// Receives a stream in order, piece after piece; the bytes are the
// caller's until the call returns.
using StreamSink = std::function<void(const std::uint8_t* piece, std::size_t size)>;

class ByteSink {
public:
    virtual ~ByteSink() = default;

    // Appends byteCount bytes. Throws what writing the destination throws.
    virtual void write(const void* data, std::size_t byteCount) = 0;
    // Writes over byteCount bytes already written, at offset from the start;
    // only where seekable() holds.
    virtual void writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) = 0;
    virtual bool seekable() const = 0;
    // Sends on what is gathered; throws as write() does.
    virtual void flush() {}

    // Between the two, a failed write does not throw: it is reported by
    // releaseWriteErrors(), at the point where the bytes are due. A sink
    // that cannot fail has nothing to hold.
    virtual void holdWriteErrors() {}
    virtual void releaseWriteErrors() {}
};

// Bytes written to memory, all of them kept.
class MemorySink final : public ByteSink {
public:
    void write(const void* data, std::size_t byteCount) override;
    void writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) override;
    bool seekable() const override { return true; }

    const std::vector<std::uint8_t>& bytes() const { return written; }
    std::vector<std::uint8_t> takeBytes() { return std::move(written); }

private:
    std::vector<std::uint8_t> written;
};

}  // namespace wpxconv::detail
