#pragma once

#include <zlib.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Compresses data into one complete gzip member at level 9 (32 KiB window,
// memory level 8, default strategy). The data is cut into fixed blocks that
// are compressed on every core, each as raw deflate primed with the 32 KiB
// before it and ended with a sync flush (the last one finished), so the
// bytes are the same whatever the number of threads and whenever each block
// was compressed. Throws std::runtime_error "Error during gzip compression."
// when zlib fails.
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size);
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount);

// One thread per core.
unsigned defaultCompressionThreads();

// The same compression of a buffer that is still being filled: its blocks
// are compressed as soon as the bytes after them exist, alongside whatever
// fills the buffer, and the member is complete soon after finish().
class GzipBlockCompressor {
public:
    // Starts a thread running body; throws std::system_error, as std::thread
    // does, when the system gives no more threads.
    using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

    // Starts threadCount workers (at least one). A worker the system refuses
    // is done without: the others share its blocks, and with none at all
    // finish() compresses them on the calling thread. The bytes are the same.
    explicit GzipBlockCompressor(unsigned threadCount);
    GzipBlockCompressor(unsigned threadCount, const WorkerStarter& startWorker);
    // Stops and joins the workers; the data must stay valid until then.
    ~GzipBlockCompressor();
    GzipBlockCompressor(const GzipBlockCompressor&) = delete;
    GzipBlockCompressor& operator=(const GzipBlockCompressor&) = delete;

    // The first byteCount bytes at data are final and stay where they are
    // until suspend() or finish(); capacity is how far the buffer may grow
    // without moving.
    void dataReady(const std::uint8_t* data, std::size_t byteCount, std::size_t capacity);
    // The buffer is about to move: returns once no worker reads it any more.
    void suspend();
    // All size bytes at data are final: waits for the whole member.
    std::vector<std::uint8_t> finish(const std::uint8_t* data, std::size_t size);

private:
    void work();
    bool allClaimed() const;
    bool claimable() const;
    std::size_t blockCount() const;
    void stopWorkers();

    std::mutex mutex;
    std::condition_variable claims;   // a block may have become claimable
    std::condition_variable appends;  // the next block in order may be appended
    std::condition_variable idle;     // no worker reads the data
    const std::uint8_t* data = nullptr;
    std::size_t available = 0;
    std::size_t totalSize = 0;
    bool finished = false;
    bool suspended = false;
    bool stopping = false;
    std::size_t nextBlock = 0;
    std::size_t nextAppend = 0;
    std::size_t readers = 0;
    std::vector<std::uint8_t> member;
    uLong crc = crc32(0, nullptr, 0);
    std::exception_ptr error;
    std::vector<std::thread> workers;
};
