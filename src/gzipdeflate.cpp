#include "gzipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "interruptions.h"
#include "memoryadvice.h"
#include "messages.h"

namespace {

constexpr int compressionLevel = 9;
constexpr int rawDeflateWindowBits = -15;  // 32 KiB window, no wrapper: the blocks share one gzip member
constexpr int memoryLevel = 8;
constexpr std::size_t blockSize = std::size_t{1} << 20;
constexpr std::size_t dictionarySize = std::size_t{1} << 15;

// RFC 1952 member header: magic, deflate, no flags, no time, maximum compression, Unix.
constexpr std::uint8_t gzipHeader[] = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};

void fail() { throw std::runtime_error(Messages::gzipCompressionFailed); }

// One raw deflate stream, reused for block after block.
class BlockDeflater {
public:
    BlockDeflater() {
        if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, rawDeflateWindowBits, memoryLevel,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            fail();
        }
        output.resize(deflateBound(&stream, blockSize) + 64);
    }
    ~BlockDeflater() { deflateEnd(&stream); }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Compresses block index of data into output; returns the compressed length.
    std::size_t compress(const std::uint8_t* data, std::size_t size, std::size_t index, bool last) {
        if (deflateReset(&stream) != Z_OK) fail();
        const std::size_t start = index * blockSize;
        const std::size_t length = std::min(blockSize, size - start);
        if (start > 0) {
            const std::size_t primer = std::min(dictionarySize, start);
            if (deflateSetDictionary(&stream, data + start - primer, static_cast<uInt>(primer)) != Z_OK) fail();
        }
        stream.next_in = const_cast<Bytef*>(data + start);
        stream.avail_in = static_cast<uInt>(length);
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (last ? Z_STREAM_END : Z_OK) || stream.avail_in != 0) fail();
        return output.size() - stream.avail_out;
    }

    const std::uint8_t* compressed() const { return output.data(); }

private:
    z_stream stream{};
    std::vector<std::uint8_t> output;
};

void appendLittleEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount)
    : GzipBlockCompressor(threadCount, [](std::function<void()> body) {
          // Interruptions are handled where the output is written, not in a worker.
          const InterruptionsBlocked blocked;
          return std::thread(std::move(body));
      }) {}

GzipBlockCompressor::GzipBlockCompressor(unsigned threadCount, const WorkerStarter& startWorker) {
    member.insert(member.end(), std::begin(gzipHeader), std::end(gzipHeader));
    const unsigned wantedWorkers = std::max(1u, threadCount);
    // Room for all of them first: a started thread dropped by a vector that
    // failed to grow would still be joinable, and that aborts the program.
    workers.reserve(wantedWorkers);
    try {
        while (workers.size() < wantedWorkers) workers.push_back(startWorker([this] { work(); }));
    } catch (const std::system_error&) {
        // No more threads (a limit on the user's processes, most often):
        // asking again would be refused as well, and the started ones suffice.
    }
}

GzipBlockCompressor::~GzipBlockCompressor() { stopWorkers(); }

void GzipBlockCompressor::stopWorkers() {
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    claims.notify_all();
    appends.notify_all();
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }
}

std::size_t GzipBlockCompressor::blockCount() const {
    return std::max<std::size_t>(1, (totalSize + blockSize - 1) / blockSize);
}

bool GzipBlockCompressor::allClaimed() const { return finished && nextBlock >= blockCount(); }

bool GzipBlockCompressor::claimable() const {
    if (finished) return nextBlock < blockCount();
    // Before the end is known, a block is compressed only once a byte follows
    // it, so that the last block is always the one that is finished.
    return !suspended && data != nullptr && available > (nextBlock + 1) * blockSize;
}

void GzipBlockCompressor::dataReady(const std::uint8_t* newData, std::size_t byteCount, std::size_t capacity) {
    {
        const std::lock_guard lock(mutex);
        if (data == nullptr) {
            // Room for the worst case, so the member is never moved while it
            // grows; only the pages written become resident.
            member.reserve(sizeof gzipHeader + capacity + capacity / 1000 + 64 * (capacity / blockSize + 1) + 16);
            adviseLargeBuffer(member.data(), member.capacity());
        }
        data = newData;
        available = byteCount;
    }
    claims.notify_all();
}

void GzipBlockCompressor::suspend() {
    std::unique_lock lock(mutex);
    suspended = true;
    idle.wait(lock, [&] { return readers == 0; });
}

std::vector<std::uint8_t> GzipBlockCompressor::finish(const std::uint8_t* finalData, std::size_t size) {
    {
        const std::lock_guard lock(mutex);
        if (data == nullptr) member.reserve(sizeof gzipHeader + size + size / 1000 + 64 * blockCount() + 16);
        data = finalData;
        available = totalSize = size;
        finished = true;
        claims.notify_all();
    }
    // Without a single worker the blocks are compressed here, one by one.
    if (workers.empty()) work();
    {
        std::unique_lock lock(mutex);
        appends.wait(lock, [&] { return nextAppend == blockCount() || error; });
    }
    stopWorkers();
    if (error) std::rethrow_exception(error);
    appendLittleEndian32(member, static_cast<std::uint32_t>(crc));
    appendLittleEndian32(member, static_cast<std::uint32_t>(totalSize));  // length modulo 2^32
    return std::move(member);
}

void GzipBlockCompressor::work() {
    bool reading = false;
    try {
        BlockDeflater deflater;
        std::unique_lock lock(mutex);
        while (true) {
            claims.wait(lock, [&] { return stopping || error || allClaimed() || claimable(); });
            if (stopping || error || allClaimed()) return;
            const std::size_t index = nextBlock++;
            const std::uint8_t* const source = data;
            const std::size_t size = finished ? totalSize : available;
            const bool last = finished && index + 1 == blockCount();
            ++readers;
            reading = true;
            lock.unlock();

            const std::size_t start = index * blockSize;
            const std::size_t plainLength = std::min(blockSize, size - start);
            const std::size_t compressedLength = deflater.compress(source, size, index, last);
            const uLong blockCrc = crc32(0, source + start, static_cast<uInt>(plainLength));

            lock.lock();
            reading = false;
            if (--readers == 0) idle.notify_all();
            appends.wait(lock, [&] { return nextAppend == index || stopping || error; });
            if (stopping || error) return;
            member.insert(member.end(), deflater.compressed(), deflater.compressed() + compressedLength);
            crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(plainLength));
            ++nextAppend;
            appends.notify_all();
            claims.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex);
            if (!error) error = std::current_exception();
            if (reading) --readers;
        }
        idle.notify_all();
        claims.notify_all();
        appends.notify_all();
    }
}

unsigned defaultCompressionThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size) {
    return gzipCompress(data, size, defaultCompressionThreads());
}

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount) {
    const std::size_t blocks = std::max<std::size_t>(1, (size + blockSize - 1) / blockSize);
    GzipBlockCompressor compressor(static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threadCount), blocks)));
    return compressor.finish(data, size);
}
