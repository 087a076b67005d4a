#include <gtest/gtest.h>

#include <sstream>

#include "bgcodeassembler.h"
#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "gzipdeflate.h"
#include "gzipinflate.h"

namespace {

Bytes encodedJob(std::uint64_t textBytes) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    std::istringstream input(generateGCodeJob(textBytes));
    Bytes stream;
    BGCodeAssembler(progress).processData(input, stream);
    return stream;
}

TEST(GzipCompress, SameMemberWhateverTheThreadCount) {
    const Bytes stream = encodedJob(5 << 20);  // several blocks, the last one partial
    ASSERT_GT(stream.size(), 2u << 20);
    const Bytes single = gzipCompress(stream.data(), stream.size(), 1);
    for (unsigned threads : {2u, 8u}) EXPECT_EQ(gzipCompress(stream.data(), stream.size(), threads), single);
    EXPECT_EQ(gzipCompress(stream.data(), stream.size()), single);

    // zlib itself inflates the member to the stream; the header is a plain gzip one.
    EXPECT_EQ(inflateGzip(single), stream);
    EXPECT_EQ(toHex(Bytes(single.begin(), single.begin() + 4)), "1F 8B 08 00");
    // Within a hair of one level-9 stream over the whole input.
    const Bytes oneStream = gzipOf(stream);
    EXPECT_LT(static_cast<double>(single.size()), 1.01 * static_cast<double>(oneStream.size()));
}

TEST(GzipCompress, EdgeSizes) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * i) >> 3);
        const Bytes member = gzipCompress(data.data(), data.size(), 4);
        EXPECT_EQ(inflateGzip(member), data) << size;
        EXPECT_EQ(gzipInflate(member.data(), member.size()), data) << size;
    }
}

}  // namespace
