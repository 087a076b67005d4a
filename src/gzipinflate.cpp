#include "gzipinflate.h"

#include <algorithm>
#include <stdexcept>

#include "messages.h"

namespace {

constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper required
// zlib counts in 32 bits; larger inputs and outputs go in pieces of this size.
constexpr std::size_t maxPieceSize = std::size_t{1} << 30;
constexpr std::size_t minOutputGrowth = std::size_t{1} << 18;

}  // namespace

GzipInflater::GzipInflater(const std::uint8_t* data, std::size_t size) : data(data), size(size) {
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
}

GzipInflater::~GzipInflater() { inflateEnd(&stream); }

std::size_t GzipInflater::read(std::uint8_t* out, std::size_t room) {
    std::size_t produced = 0;
    while (!ended && produced < room) {
        if (stream.avail_in == 0 && consumed < size) {
            const std::size_t piece = std::min(size - consumed, maxPieceSize);
            stream.next_in = const_cast<Bytef*>(data + consumed);
            stream.avail_in = static_cast<uInt>(piece);
            consumed += piece;
        }
        const std::size_t space = std::min(room - produced, maxPieceSize);
        stream.next_out = out + produced;
        stream.avail_out = static_cast<uInt>(space);
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += space - stream.avail_out;
        if (result == Z_STREAM_END) {
            ended = true;
        } else if (result == Z_BUF_ERROR) {
            // No progress with room left: the input ran out before the member's end.
            if (stream.avail_in == 0 && consumed == size) throw std::runtime_error(Messages::inflateBufferError);
        } else if (result != Z_OK) {
            throw std::runtime_error(Messages::inflateGeneralError);
        }
    }
    return produced;
}

std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size) {
    GzipInflater inflater(data, size);
    std::vector<std::uint8_t> output;
    std::size_t produced = 0;
    while (true) {
        output.resize(output.size() + std::max(minOutputGrowth, output.size() / 2));
        const std::size_t got = inflater.read(output.data() + produced, output.size() - produced);
        produced += got;
        if (produced < output.size()) break;  // the member ended before filling the room
    }
    output.resize(produced);
    return output;
}
