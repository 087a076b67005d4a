#include "gzip/gzipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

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
    enum class State { waiting, claimed, compressed } state = State::waiting;
    // Not zeroed, so only the pages the compressed bytes reach are ever touched.
    std::unique_ptr<std::uint8_t[]> output{new std::uint8_t[outputRoom]};
    std::size_t outputSize = 0;
    uLong crc = 0;
    std::exception_ptr error;

    std::size_t plainSize() const { return input.size() - dictionarySize; }
};

// One raw deflate stream, reset for block after block.
class GzipBlockCompressor::Deflater {
public:
    Deflater() {
        if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, rawDeflateWindowBits, memoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            fail();
        }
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

GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount, MemberSink sink)
    : GzipBlockCompressor(threadCount, std::move(sink), [](std::function<void()> body) {
          // Interruptions are handled where the output is written, not in a worker.
          const InterruptionsBlocked blocked;
          return std::thread(std::move(body));
      }) {}

GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount, MemberSink sink, WorkerStarter startWorker)
    : threadCount(threadCount),
      maxBlocksInFlight(2 * std::max(1u, threadCount)),
      sink(std::move(sink)),
      startWorker(std::move(startWorker)),
      filling(std::make_unique<Block>()) {
    // Room for all of them first: a started thread dropped by a vector that
    // failed to grow would still be joinable, and that aborts the program.
    workers.reserve(threadCount);
    filling->input.reserve(dictionarySize + blockSize);
}

GzipBlockCompressor::~GzipBlockCompressor() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    queued.notify_all();
    for (auto& worker : workers) worker.join();
}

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
    while (true) {
        {
            const std::lock_guard lock(mutex);
            if (inFlight.empty()) break;
        }
        retireOldest();
    }
    std::vector<std::uint8_t> trailer;
    appendLittleEndian32(trailer, static_cast<std::uint32_t>(crc));
    appendLittleEndian32(trailer, static_cast<std::uint32_t>(totalSize));  // length modulo 2^32
    sink(trailer.data(), trailer.size());
}

void GzipBlockCompressor::submit(bool last) {
    std::unique_ptr<Block> next;
    if (!last) {
        if (spareBlocks.empty()) {
            next = std::make_unique<Block>();
            next->input.reserve(dictionarySize + blockSize);
        } else {
            next = std::move(spareBlocks.back());
            spareBlocks.pop_back();
        }
        const std::size_t primer = std::min(dictionarySize, filling->input.size());
        next->input.assign(filling->input.end() - static_cast<std::ptrdiff_t>(primer), filling->input.end());
        next->dictionarySize = primer;
        next->last = false;
        next->error = nullptr;
    }
    filling->last = last;
    filling->state = Block::State::waiting;
    while (true) {
        {
            const std::lock_guard lock(mutex);
            if (inFlight.size() < maxBlocksInFlight) {
                inFlight.push_back(std::move(filling));
                break;
            }
        }
        retireOldest();
    }
    queued.notify_one();
    if (!last) startWorkerIfUseful();
    filling = std::move(next);
}

void GzipBlockCompressor::startWorkerIfUseful() {
    if (workersRefused || workers.size() >= threadCount) return;
    try {
        // Made here, like every buffer a worker uses, so a worker allocates
        // nothing: a thread that allocates gets a memory pool of its own,
        // whose reserved address space a memory limit may not allow.
        workerDeflaters.push_back(std::make_unique<Deflater>());
        Deflater& deflater = *workerDeflaters.back();
        workers.push_back(startWorker([this, &deflater] { work(deflater); }));
    } catch (const std::system_error&) {
        workerDeflaters.pop_back();
        // No more threads (a limit on the user's processes, most often):
        // asking again would be refused as well, and the calling thread
        // compresses what the started ones do not take.
        workersRefused = true;
    }
}

void GzipBlockCompressor::retireOldest() {
    std::unique_ptr<Block> block;
    {
        std::unique_lock lock(mutex);
        Block& oldest = *inFlight.front();
        if (oldest.state == Block::State::waiting) {
            // No worker took it: compressing it here is quicker than waiting.
            oldest.state = Block::State::claimed;
            lock.unlock();
            try {
                if (!callerDeflater) callerDeflater = std::make_unique<Deflater>();
                callerDeflater->compress(oldest);
            } catch (...) {
                oldest.error = std::current_exception();
            }
            lock.lock();
            oldest.state = Block::State::compressed;
        }
        done.wait(lock, [&] { return oldest.state == Block::State::compressed; });
        block = std::move(inFlight.front());
        inFlight.pop_front();
    }
    if (block->error) std::rethrow_exception(block->error);
    if (!headerWritten) {
        sink(gzipHeader, sizeof gzipHeader);
        headerWritten = true;
    }
    sink(block->output.get(), block->outputSize);
    crc = crc32_combine(crc, block->crc, static_cast<z_off_t>(block->plainSize()));
    spareBlocks.push_back(std::move(block));
}

void GzipBlockCompressor::work(Deflater& deflater) {
    std::unique_lock lock(mutex);
    while (true) {
        Block* claimed = nullptr;
        queued.wait(lock, [&] {
            for (const auto& block : inFlight) {
                if (block->state == Block::State::waiting) {
                    claimed = block.get();
                    return true;
                }
            }
            return stopping;
        });
        if (claimed == nullptr) return;
        claimed->state = Block::State::claimed;
        lock.unlock();
        try {
            deflater.compress(*claimed);
        } catch (...) {
            claimed->error = std::current_exception();
        }
        lock.lock();
        claimed->state = Block::State::compressed;
        done.notify_all();
    }
}

unsigned defaultCompressionThreads() { return usableCores(); }

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size) {
    return gzipCompress(data, size, defaultCompressionThreads());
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
