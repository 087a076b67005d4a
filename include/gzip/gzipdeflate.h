#pragma once

// Compression of a section into one gzip member, block by block on every core.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/orderedwork.h"

namespace wpxconv::detail {

// Compresses data into one complete gzip member at level 9 (32 KiB window,
// memory level 8, default strategy). The data is cut into fixed blocks that
// are compressed on every core, each as raw deflate primed with the 32 KiB
// before it and ended with a sync flush (the last one finished), so the
// bytes are the same whatever the number of threads and whenever each block
// was compressed. Throws std::runtime_error "Error during gzip compression."
// when zlib fails.
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount);

// The same compression of data handed over in pieces, while it is being
// made. Blocks are compressed by workers as soon as the bytes after them
// exist, a few blocks ahead at most, so memory does not grow with the data;
// the member goes to the sink in order, from the calling thread, inside
// add() and finish().
class GzipBlockCompressor {
public:
    // Receives the member in order, piece after piece.
    using MemberSink = std::function<void(const std::uint8_t* piece, std::size_t size)>;

    // Small enough that a job of a few MiB keeps every core busy, and that
    // the last round of blocks leaves few idle; priming each with the 32 KiB
    // before it keeps the member within a hair of one stream's size.
    static constexpr std::size_t blockSize = std::size_t{128} << 10;

    // Up to threadCount workers are started, one for each block handed to
    // them, so a job of one block starts none; their threads start with the
    // interruptions blocked (interruptions.h), or by startWorker. A worker
    // the system refuses is done without: the calling thread compresses
    // what no worker takes. The bytes are the same.
    GzipBlockCompressor(unsigned threadCount, MemberSink sink);
    GzipBlockCompressor(unsigned threadCount, MemberSink sink, ThreadStart startWorker);
    // Stops and joins the workers.
    ~GzipBlockCompressor();
    GzipBlockCompressor(const GzipBlockCompressor&) = delete;
    GzipBlockCompressor& operator=(const GzipBlockCompressor&) = delete;

    // Appends size bytes to the data.
    void add(const std::uint8_t* data, std::size_t size);
    // The data is complete: the rest of the member, its trailer included, goes to the sink.
    void finish();

private:
    struct Block;
    class Deflater;

    void submit(bool last);
    // The block to go on filling after the one handed in: one handed back, a
    // new one, or, memory being short, the oldest once written; none when
    // there is no other.
    std::unique_ptr<Block> blockToFill();
    // Without another block: the filling one compressed and written here,
    // its last 32 KiB kept to prime what comes next.
    void compressFillingHere();
    // Takes the oldest block back, compressed, and writes it.
    void retireOldest();
    void writeBlock(const Block& block);

    MemberSink sink;
    // Filled by the calling thread: the 32 KiB before the block, then the block.
    std::unique_ptr<Block> filling;
    std::uint64_t totalSize = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool headerWritten = false;
    OrderedWork<Block, Deflater> work;
};

}  // namespace wpxconv::detail
