#include "gzipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// Appends the blocks' output strictly in block order while the workers run
// ahead, so that only one block per worker waits at any time.
class OrderedJoin {
public:
    explicit OrderedJoin(std::vector<std::uint8_t>& member) : member(member) {}

    void append(std::size_t index, const std::uint8_t* compressed, std::size_t compressedLength,
                const std::uint8_t* plain, std::size_t plainLength) {
        const uLong blockCrc = crc32(0, plain, static_cast<uInt>(plainLength));
        std::unique_lock lock(mutex);
        turn.wait(lock, [&] { return nextIndex == index || failed; });
        if (failed) return;
        member.insert(member.end(), compressed, compressed + compressedLength);
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(plainLength));
        ++nextIndex;
        turn.notify_all();
    }

    void abandon(std::exception_ptr error) {
        const std::lock_guard lock(mutex);
        if (!failed) firstError = error;
        failed = true;
        turn.notify_all();
    }

    void rethrowIfFailed() const {
        if (firstError) std::rethrow_exception(firstError);
    }

    uLong combinedCrc() const { return crc; }

private:
    std::vector<std::uint8_t>& member;
    std::mutex mutex;
    std::condition_variable turn;
    std::size_t nextIndex = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool failed = false;
    std::exception_ptr firstError;
};

}  // namespace

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size) {
    return gzipCompress(data, size, std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount) {
    const std::size_t blockCount = std::max<std::size_t>(1, (size + blockSize - 1) / blockSize);
    std::vector<std::uint8_t> member;
    // Room for the worst case, so the member is never moved while it grows;
    // only the pages written become resident.
    member.reserve(sizeof gzipHeader + size + size / 1000 + 64 * blockCount + 16);
    adviseLargeBuffer(member.data(), member.capacity());
    member.insert(member.end(), std::begin(gzipHeader), std::end(gzipHeader));

    OrderedJoin join(member);
    std::atomic<std::size_t> nextBlock{0};
    const auto work = [&] {
        try {
            BlockDeflater deflater;
            for (std::size_t index = nextBlock++; index < blockCount; index = nextBlock++) {
                const bool last = index + 1 == blockCount;
                const std::size_t compressedLength = deflater.compress(data, size, index, last);
                const std::size_t start = index * blockSize;
                join.append(index, deflater.compressed(), compressedLength, data + start,
                            std::min(blockSize, size - start));
            }
        } catch (...) {
            join.abandon(std::current_exception());
        }
    };

    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threadCount), blockCount));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
    join.rethrowIfFailed();

    appendLittleEndian32(member, static_cast<std::uint32_t>(join.combinedCrc()));
    appendLittleEndian32(member, static_cast<std::uint32_t>(size));  // length modulo 2^32
    return member;
}
