#include "gzip/gzipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "format/messages.h"
#include "system/interruptions.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

namespace {

constexpr int compressionLevel = 9;
constexpr int rawDeflateWindowBits = -15;  // 32 KiB window, no wrapper: the blocks share one gzip member
constexpr int memoryLevel = 8;
constexpr std::size_t dictionarySize = std::size_t{1} << 15;
// The most one compressed block can take: the bound of a zlib stream, whose
// wrapper the raw stream lacks, and the few bytes a sync flush adds.
const std::size_t outputRoom = compressBound(GzipBlockCompressor::blockSize) + 64;

// RFC 1952 member header: magic, deflate, no flags, no time, maximum compression, Unix.
constexpr std::uint8_t gzipHeader[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};

void fail() { throw std::runtime_error(Messages::gzipCompressionFailed); }

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

struct GzipBlockCompressor::Block {
    std::vector<std::uint8_t> input;  // the 32 KiB before the block (fewer at the start), then the block
    std::size_t dictionarySize = 0;
    bool last = false;
    // Not zeroed, so only the pages the compressed bytes reach are ever touched.
    std::unique_ptr<std::uint8_t[]> output{new std::uint8_t[outputRoom]};
    std::size_t outputSize = 0;
    uLong crc = 0;

    std::size_t plainSize() const { return input.size() - dictionarySize; }
};

// One raw deflate stream, reset for block after block.
class GzipBlockCompressor::Deflater {
public:
    // Everything zlib allocates for a stream, it allocates here, on the
    // thread that makes the deflater: a worker's deflate() allocates nothing.
    // Throws std::bad_alloc when zlib lacks the memory, so that the worker is
    // done without.
    Deflater() {
        const int result =
            deflateInit2(&stream, compressionLevel, Z_DEFLATED, rawDeflateWindowBits, memoryLevel, Z_DEFAULT_STRATEGY);
        if (result == Z_MEM_ERROR) throw std::bad_alloc();
        if (result != Z_OK) fail();
    }
    ~Deflater() { deflateEnd(&stream); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    void compress(Block& block) {
        if (deflateReset(&stream) != Z_OK) fail();
        if (block.dictionarySize > 0 &&
            deflateSetDictionary(&stream, block.input.data(), static_cast<uInt>(block.dictionarySize)) != Z_OK) {
            fail();
        }
        const std::size_t plainSize = block.plainSize();
        stream.next_in = block.input.data() + block.dictionarySize;
        stream.avail_in = static_cast<uInt>(plainSize);
        stream.next_out = block.output.get();
        stream.avail_out = static_cast<uInt>(outputRoom);
        const int result = deflate(&stream, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (block.last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) fail();
        // Without room left, a sync flush may not have given all it has.
        if (!block.last && stream.avail_out == 0) fail();
        block.outputSize = outputRoom - stream.avail_out;
        block.crc = crc32(0, block.input.data() + block.dictionarySize, static_cast<uInt>(plainSize));
    }

private:
    z_stream stream{};
};

// Interruptions are handled where the output is written, not in a worker.
GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount, MemberSink sink)
    : GzipBlockCompressor(threadCount, std::move(sink), startWithInterruptionsBlocked) {}

GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount, MemberSink sink, ThreadStart startWorker)
    : sink(std::move(sink)),
      filling(std::make_unique<Block>()),
      // A worker's deflater is made here, on the calling thread, like every
      // buffer a worker uses, so a worker allocates nothing: a thread that
      // allocates gets a memory pool of its own, whose reserved address
      // space a memory limit may not allow.
      work(
          threadCount, std::move(startWorker), [] { return std::make_unique<Deflater>(); },
          [](Deflater& deflater, Block& block) { deflater.compress(block); }) {
    filling->input.reserve(dictionarySize + blockSize);
}

GzipBlockCompressor::~GzipBlockCompressor() = default;

void GzipBlockCompressor::add(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        // A block is handed over only once a byte follows it, so that the
        // last block is always the one that is finished.
        if (filling->plainSize() == blockSize) submit(false);
        const std::size_t taken = std::min(size, blockSize - filling->plainSize());
        filling->input.insert(filling->input.end(), data, data + taken);
        totalSize += taken;
        data += taken;
        size -= taken;
    }
}

void GzipBlockCompressor::finish() {
    submit(true);
    while (!work.empty()) retireOldest();
    std::vector<std::uint8_t> trailer;
    appendLittleEndian32(trailer, static_cast<std::uint32_t>(crc));
    appendLittleEndian32(trailer, static_cast<std::uint32_t>(totalSize));  // length modulo 2^32
    sink(trailer.data(), trailer.size());
}

void GzipBlockCompressor::submit(bool last) {
    filling->last = last;
    while (work.full()) retireOldest();
    if (last) return work.submitLast(std::move(filling));
    std::unique_ptr<Block> next = blockToFill();
    if (!next) return compressFillingHere();
    const std::size_t primer = std::min(dictionarySize, filling->input.size());
    next->input.assign(filling->input.end() - static_cast<std::ptrdiff_t>(primer), filling->input.end());
    next->dictionarySize = primer;
    next->last = false;
    work.submit(std::move(filling));
    filling = std::move(next);
}

std::unique_ptr<GzipBlockCompressor::Block> GzipBlockCompressor::blockToFill() {
    const auto makeBlock = [] {
        auto block = std::make_unique<Block>();
        block->input.reserve(dictionarySize + blockSize);
        return block;
    };
    if (std::unique_ptr<Block> block = work.spareOrNewJob(dictionarySize + blockSize + outputRoom, makeBlock)) {
        return block;
    }
    if (work.empty()) return nullptr;
    retireOldest();
    return work.spareJob();
}

void GzipBlockCompressor::compressFillingHere() {
    Block& block = *filling;
    work.callingThreadWorker().compress(block);
    writeBlock(block);
    const std::size_t primer = std::min(dictionarySize, block.input.size());
    block.input.erase(block.input.begin(), block.input.end() - static_cast<std::ptrdiff_t>(primer));
    block.dictionarySize = primer;
}

void GzipBlockCompressor::retireOldest() {
    OrderedWork<Block, Deflater>::Done done = work.takeOldest();
    if (done.error) std::rethrow_exception(done.error);
    writeBlock(*done.job);
    work.recycle(std::move(done.job));
}

void GzipBlockCompressor::writeBlock(const Block& block) {
    if (!headerWritten) {
        sink(gzipHeader, sizeof gzipHeader);
        headerWritten = true;
    }
    sink(block.output.get(), block.outputSize);
    crc = crc32_combine(crc, block.crc, static_cast<z_off_t>(block.plainSize()));
}

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size) {
    return gzipCompress(data, size, workersFor(usableCores()));
}

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount) {
    std::vector<std::uint8_t> member;
    GzipBlockCompressor compressor(threadCount, [&](const std::uint8_t* piece, std::size_t pieceSize) {
        member.insert(member.end(), piece, piece + pieceSize);
    });
    compressor.add(data, size);
    compressor.finish();
    return member;
}

}  // namespace wpxconv::detail
