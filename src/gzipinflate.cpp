#include "gzipinflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "messages.h"

namespace {

constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper required
// zlib counts in 32 bits; larger inputs go in pieces of this size.
constexpr std::size_t maxPieceSize = std::size_t{1} << 30;
constexpr std::size_t minOutputGrowth = std::size_t{1} << 18;

// Ends the inflate stream however the inflation leaves.
class InflateGuard {
public:
    explicit InflateGuard(z_stream& stream) : stream(stream) {}
    ~InflateGuard() { inflateEnd(&stream); }
    InflateGuard(const InflateGuard&) = delete;
    InflateGuard& operator=(const InflateGuard&) = delete;

private:
    z_stream& stream;
};

}  // namespace

std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size) {
    z_stream stream{};
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
    const InflateGuard guard(stream);

    std::vector<std::uint8_t> output;
    std::size_t produced = 0;
    std::size_t consumed = 0;
    while (true) {
        if (stream.avail_in == 0 && consumed < size) {
            const std::size_t piece = std::min(size - consumed, maxPieceSize);
            stream.next_in = const_cast<Bytef*>(data + consumed);
            stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        if (produced == output.size()) output.resize(output.size() + std::max(minOutputGrowth, output.size() / 2));
        const std::size_t room = std::min(output.size() - produced, maxPieceSize);
        stream.next_out = output.data() + produced;
        stream.avail_out = static_cast<uInt>(room);

        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (result == Z_STREAM_END) break;
        if (result == Z_BUF_ERROR) {
            // No progress: either the output was full (grow and go on) or the input ran out before the member's end.
            if (stream.avail_in == 0 && consumed == size) throw std::runtime_error(Messages::inflateBufferError);
            continue;
        }
        if (result != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
    }
    output.resize(produced);
    return output;
}
