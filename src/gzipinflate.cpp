#include "gzipinflate.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "endianess.h"
#include "messages.h"

namespace {

constexpr int gzipWindowBits = 15 + 16;  // 32 KiB window, gzip wrapper required
// zlib counts in 32 bits; larger inputs and outputs go in pieces of this size.
constexpr std::size_t maxPieceSize = std::size_t{1} << 30;
constexpr std::size_t minOutputGrowth = std::size_t{1} << 18;

// The fields of a gzip trailer are little-endian: the big-endian image of the byte-reversed value.
std::uint32_t littleEndianQuad(const std::uint8_t* bytes) {
    std::uint32_t stored;
    std::memcpy(&stored, bytes, sizeof stored);
    return hostIsLittleEndian ? stored : toggleQuadEndianess(stored);
}

}  // namespace

GzipInflater::GzipInflater() {
    if (inflateInit2(&stream, gzipWindowBits) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
}

GzipInflater::GzipInflater(const std::uint8_t* member, std::size_t memberSize) : GzipInflater() {
    whole = {member, memberSize};
}

GzipInflater::~GzipInflater() { inflateEnd(&stream); }

void GzipInflater::inflate(ByteInput& input, ByteRoom& output) {
    // zlib is called with no input too: it may still hold output from input it already took.
    while (!memberEnded && output.room > 0) {
        const std::size_t inPiece = std::min(input.available, maxPieceSize);
        const std::size_t outPiece = std::min(output.room, maxPieceSize);
        stream.next_in = const_cast<Bytef*>(input.next);
        stream.avail_in = static_cast<uInt>(inPiece);
        stream.next_out = output.next;
        stream.avail_out = static_cast<uInt>(outPiece);
        const int result = ::inflate(&stream, Z_NO_FLUSH);
        input.skip(inPiece - stream.avail_in);
        output.next += outPiece - stream.avail_out;
        output.room -= outPiece - stream.avail_out;
        if (result == Z_STREAM_END) {
            memberEnded = true;
        } else if (result == Z_BUF_ERROR) {
            return;  // no progress was possible: zlib wants input
        } else if (result != Z_OK) {
            throw std::runtime_error(Messages::inflateGeneralError);
        }
    }
}

void GzipInflater::requireEnded() const {
    if (!memberEnded) throw std::runtime_error(Messages::inflateBufferError);
}

void GzipInflater::skipCheckValues() {
    if (inflateValidate(&stream, 0) != Z_OK) throw std::runtime_error(Messages::inflateGeneralError);
}

std::size_t GzipInflater::read(std::uint8_t* out, std::size_t room) {
    ByteRoom output{out, room};
    inflate(whole, output);
    const std::size_t produced = room - output.room;
    // Room left over means zlib stopped for want of input, and there is none.
    if (output.room > 0 && whole.available == 0) requireEnded();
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

std::uint32_t gzipDeclaredLength(const std::uint8_t* lastFourBytes) { return littleEndianQuad(lastFourBytes); }

void GzipDataCheck::add(const std::uint8_t* data, std::size_t size) {
    length += size;
    while (size > 0) {
        const std::size_t piece = std::min(size, maxPieceSize);
        crc = crc32_z(crc, data, piece);
        data += piece;
        size -= piece;
    }
}

void GzipDataCheck::requireTrailerMatches(const std::uint8_t* trailer) const {
    const bool crcMatches = littleEndianQuad(trailer) == static_cast<std::uint32_t>(crc);            // CRC-32
    const bool lengthMatches = littleEndianQuad(trailer + 4) == static_cast<std::uint32_t>(length);  // ISIZE
    if (!crcMatches || !lengthMatches) throw std::runtime_error(Messages::inflateGeneralError);
}

bool gzipHeaderHasCrc(const std::uint8_t* firstFourBytes) {
    constexpr std::uint8_t headerCrcFlag = 0x02;
    return (firstFourBytes[3] & headerCrcFlag) != 0;  // FLG
}
