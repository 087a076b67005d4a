#include "bytes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

// Collects digits until there are two, then converts the pair: "4F" becomes 79. Spaces are skipped
// wherever they stand, so "4 F" gives the same byte, and a digit left over at the end throws.
Bytes hexBytes(std::string_view hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    std::string text;
    // Two digits and the terminating zero need three of these.
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!text.empty()) text += ' ';
        text += digits;
    }
    return text;
}

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

Bytes bgcodeMasterHeader() { return hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00"); }

Bytes withChecksumNibbles(Bytes stream) {
    std::size_t at = 16;
    while (at + 4 <= stream.size()) {
        const bool comment = (stream[at + 1] & 0x0F) == 15;
        const std::size_t argumentCount = stream[at + 1] >> 4;
        const std::size_t size =
            comment ? 4 + (std::size_t{stream[at + 2]} << 8 | stream[at + 3]) : 4 + 5 * argumentCount;
        if (at + size > stream.size()) break;
        stream[at] &= 0xF0;
        const std::size_t first = comment ? at + 1 : at;
        const std::size_t end = comment ? at + size : at + size - 1;
        unsigned sum = 0xFF;
        for (std::size_t i = first; i < end; ++i) sum += stream[i];
        const unsigned firstSum = sum % 255 == 0 ? 0xFF : sum % 255;
        stream[at] |= static_cast<std::uint8_t>(firstSum & 0x0F);
        at += size;
    }
    return stream;
}

bool followsTheFormat(const Bytes& stream) {
    const Bytes header = bgcodeMasterHeader();
    if (stream.size() < 16 || !std::equal(header.begin(), header.end(), stream.begin())) return false;
    if (withChecksumNibbles(stream) != stream) return false;
    std::size_t at = 16;
    while (at < stream.size()) {
        if (stream.size() - at < 4 || (stream[at] & 0xF0) != 0xC0) return false;
        const std::uint8_t code = stream[at + 1] & 0x0F;
        const std::size_t argumentCount = stream[at + 1] >> 4;
        const bool comment = code == 15;
        if ((comment && argumentCount != 0) || (!comment && code > 3)) return false;
        const std::size_t size =
            comment ? 4 + (std::size_t{stream[at + 2]} << 8 | stream[at + 3]) : 4 + 5 * argumentCount;
        if (stream.size() - at < size) return false;
        for (std::size_t i = at + 4; i < at + size; i += comment ? 1 : 5) {
            const bool sound = comment ? stream[i] != 0xEA : stream[i] >= 0x80 && stream[i] <= 0x80 + 25;
            if (!sound) return false;
        }
        at += size;
    }
    return true;
}

std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    // Each step moves the earlier bytes up by eight bits, so 01 02 read with width 2 gives 258.
    // at() throws std::out_of_range when the field runs past the end.
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | bytes.at(offset + i);
    return value;
}

Bytes rawDeflate(const Bytes& data, int level, int strategy, const Bytes& dictionary, int flush) {
    z_stream stream{};
    // Negative window bits make zlib write no header or checksum.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) throw std::runtime_error("deflateInit2");
    if (!dictionary.empty() &&
        deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK) {
        throw std::runtime_error("deflateSetDictionary");
    }
    // The bound is for Z_FINISH; a flush adds an empty stored block of 5 bytes at most.
    Bytes deflated(deflateBound(&stream, static_cast<uLong>(data.size())) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = deflated.data();
    stream.avail_out = static_cast<uInt>(deflated.size());
    const int result = deflate(&stream, flush);
    // Everything must fit in a single deflate call. After a flush, a completely filled output
    // buffer can mean that zlib still holds pending bytes, so that counts as failure too.
    if (result != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || stream.avail_in != 0 || stream.avail_out == 0) {
        throw std::runtime_error("deflate");
    }
    deflated.resize(stream.total_out);
    deflateEnd(&stream);
    return deflated;
}

Bytes inflateGzip(const Bytes& member) {
    z_stream stream{};
    // Adding 16 to the window bits makes inflate accept only the gzip wrapper.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    Bytes output;
    std::uint8_t chunk[1 << 15];
    stream.next_in = const_cast<Bytef*>(member.data());
    stream.avail_in = static_cast<uInt>(member.size());
    int result = Z_OK;
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        // A truncated member ends up here as well: with no input left, inflate makes no progress
        // and returns Z_BUF_ERROR, which keeps the loop from running forever.
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("zlib refused the member");
        }
        // Appended before the loop condition is tested, because the call that returns Z_STREAM_END
        // can also deliver output.
        output.insert(output.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    } while (result != Z_STREAM_END);
    inflateEnd(&stream);
    return output;
}
