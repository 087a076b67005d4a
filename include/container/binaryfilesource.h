#pragma once

// A preview as the container writer copies it in: a regular file read again
// in pieces, anything else held in memory up to a bound.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "system/bytesink.h"

namespace wpxconv::detail {

// The bytes of one preview. A regular file is read through when it is
// loaded, only to learn its size and that it reads, and read again in pieces
// of copyPieceSize when it is copied: memory stays fixed whatever its size.
// What cannot be read twice (a pipe, a device, /dev/stdin from a terminal)
// is held in memory, in pieces of copyPieceSize, up to maxHeldSize bytes.
// Bytes already in memory are viewed, not copied.
class BinaryFileSource {
public:
    // 64 MiB: many times the biggest preview image, and a fixed bound on
    // what a pipe or a device (/dev/zero) may take.
    static constexpr std::uint64_t maxHeldSize = std::uint64_t{64} << 20;
    // 1 MiB: few enough reads for any file, little memory beside the run's.
    static constexpr std::size_t copyPieceSize = std::size_t{1} << 20;

    // No bytes.
    BinaryFileSource() = default;
    // The bytes of a preview in memory, which must outlive the source.
    explicit BinaryFileSource(std::span<const std::uint8_t> bytes);
    // Opens the file at path for load(); one that does not open is refused there.
    explicit BinaryFileSource(const std::string& path);
    ~BinaryFileSource();
    BinaryFileSource(BinaryFileSource&& other) noexcept;
    BinaryFileSource& operator=(BinaryFileSource&& other) noexcept;
    BinaryFileSource(const BinaryFileSource&) = delete;
    BinaryFileSource& operator=(const BinaryFileSource&) = delete;

    // Reads the opened file through: a regular file to measure it, anything
    // else into memory. Throws std::invalid_argument "Couldn't open binary
    // file source." when the file did not open, is a directory, fails to
    // read, or is not a regular file and gives more than maxHeldSize bytes
    // (read no further than one byte past that).
    void load();

    std::uint64_t byteSize() const;

    // Sends the bytes to sink in order. A regular file is read again from its
    // start, in pieces of at most copyPieceSize; throws std::invalid_argument
    // "Couldn't open binary file source." when a read fails or the file no
    // longer holds exactly byteSize() bytes, having sent part of them.
    void copyTo(const StreamSink& sink) const;

private:
    void measureRegularFile(std::uint64_t statedSize);
    void holdWholeInput();

    int descriptor = -1;                                // the opened file; kept open to be copied when regular
    bool regularFile = false;                           // once loaded: copied from descriptor
    std::uint64_t fileSize = 0;                         // a regular file's size, as load() read it
    std::vector<std::vector<std::uint8_t>> heldPieces;  // what any other file gave, in order
    std::uint64_t heldSize = 0;
    std::span<const std::uint8_t> viewed;  // bytes in memory that are not the source's
};

}  // namespace wpxconv::detail
