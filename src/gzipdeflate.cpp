#include "gzipdeflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "messages.h"

namespace {

constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper
constexpr int memoryLevel = 8;
// zlib counts in 32 bits; larger inputs go in pieces of this size.
constexpr std::size_t maxPieceSize = std::size_t{1} << 30;
constexpr std::size_t minOutputGrowth = std::size_t{1} << 16;

// Ends the deflate stream however the compression leaves.
class DeflateGuard {
public:
    explicit DeflateGuard(z_stream& stream) : stream(stream) {}
    ~DeflateGuard() { deflateEnd(&stream); }
    DeflateGuard(const DeflateGuard&) = delete;
    DeflateGuard& operator=(const DeflateGuard&) = delete;

private:
    z_stream& stream;
};

}  // namespace

std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipWindowBits, memoryLevel, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error(Messages::gzipCompressionFailed);
    }
    const DeflateGuard guard(stream);

    std::vector<std::uint8_t> output;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            const std::size_t piece = std::min(size - consumed, maxPieceSize);
            stream.next_in = const_cast<Bytef*>(data + consumed);
            stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        if (produced == output.size()) {
            // Grow by what has come out so far, so the output is never
            // zero-filled far beyond its final size.
            output.resize(output.size() + std::max(minOutputGrowth, output.size() / 8));
        }
        const std::size_t room = std::min(output.size() - produced, maxPieceSize);
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        result = deflate(&stream, consumed == size ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            throw std::runtime_error(Messages::gzipCompressionFailed);
        }
        produced += room - stream.avail_out;
    }
    output.resize(produced);
    return output;
}
