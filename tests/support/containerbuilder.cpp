/*
 * Assembles container images in memory and supplies content for them, from fixed placeholder bytes
 * to a really encoded job. buildContainer lays out the header, descriptors and sections, and the
 * field offset functions with putBigEndian let a caller alter a finished image in place.
 */
#include "containerbuilder.h"

#include <zlib.h>

#include <cstring>
#include <sstream>
#include <stdexcept>

#include "gcodegenerator.h"
#include "pipeline/bgcodeassembler.h"

Bytes wpxMasterHeader() { return hexBytes("57 50 58 0A 00 01 00 06 00 00 00 00 00 00 00 00"); }

// Writes the most significant byte first: 0x1C0 with width 2 is stored as 01 C0. The vector is
// never enlarged; at() throws when the field does not fit.
void putBigEndian(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

// Skips the master header, the earlier descriptors and this one's 16-byte name: index 1 gives 16 +
// 32 + 16 = 64.
std::size_t descriptorOffsetField(std::size_t index) { return 16 + 32 * index + 16; }
std::size_t descriptorSizeField(std::size_t index) { return 16 + 32 * index + 24; }

Bytes buildContainer(const std::vector<TestSection>& sections) {
    Bytes image = wpxMasterHeader();
    // The first section starts right after the descriptor table, so six sections give 16 + 192 =
    // 208.
    std::uint64_t offset = 16 + 32 * sections.size();
    for (const auto& section : sections) {
        Bytes descriptor(32, 0);
        // A longer name is cut to 16 bytes, and one of exactly 16 has no zero after it.
        std::memcpy(descriptor.data(), section.name.data(), std::min<std::size_t>(section.name.size(), 16));
        putBigEndian(descriptor, 16, offset, 8);
        putBigEndian(descriptor, 24, section.content.size(), 8);
        image.insert(image.end(), descriptor.begin(), descriptor.end());
        offset += section.content.size();
    }
    // Must follow the same order as the descriptors, since their offsets were summed in that
    // order.
    for (const auto& section : sections) image.insert(image.end(), section.content.begin(), section.content.end());
    return image;
}

Bytes gzipOf(const Bytes& data, int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // deflateBound gives room enough to finish in one call; the unused rest is cut off below.
    Bytes member(deflateBound(&stream, static_cast<uLong>(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = member.data();
    stream.avail_out = static_cast<uInt>(member.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    member.resize(stream.total_out);
    deflateEnd(&stream);
    return member;
}

std::vector<TestSection> usualSections(const Bytes& bgcodeStream, bool compressed) {
    // The order matters to callers that address descriptors by index: metadata is 0, the previews
    // are 1 to 4 and the stream is 5.
    return {{"METADATA", Bytes(324, 0)},
            {"PREVIEW64X48", bytesOf("small")},
            {"PREVIEW220X165", bytesOf("second")},
            {"PREVIEW640X480", bytesOf("third")},
            {"PREVIEW800X600", bytesOf("the biggest preview\r\n\x01")},
            {compressed ? "BGCODE.GZ" : "BGCODE", compressed ? gzipOf(bgcodeStream) : bgcodeStream}};
}

Bytes encodedJob(std::uint64_t textBytes) {
    // Takes the progress output, so that it does not mix with the test's own.
    std::ostringstream ignored;
    wpxconv::detail::ProgressHandler progress(ignored);
    std::istringstream input(generateGCodeJob(textBytes));
    Bytes stream;
    wpxconv::detail::BGCodeAssembler(progress).processData(input, stream);
    return stream;
}
