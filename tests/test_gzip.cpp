#include <gtest/gtest.h>

#include <sstream>
#include <system_error>
#include <thread>

#include "assemblerwpx.h"
#include "bgcodeassembler.h"
#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "gzipdeflate.h"
#include "gzipinflate.h"
#include "scratchdir.h"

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

namespace {

TEST(GzipBlockCompressor, FollowingAGrowingBufferGivesTheSameMember) {
    const Bytes stream = encodedJob(5 << 20);
    const Bytes whole = gzipCompress(stream.data(), stream.size(), 4);

    // Fill a reserved buffer piece by piece, telling the compressor as it grows;
    // halfway the buffer moves, as it would for an input that grows while read.
    Bytes growing;
    growing.reserve(stream.size() / 2);
    GzipBlockCompressor compressor(3);
    std::size_t filled = 0;
    bool moved = false;
    while (filled < stream.size()) {
        const std::size_t piece = std::min<std::size_t>(300000, stream.size() - filled);
        if (growing.capacity() - growing.size() < piece) {
            compressor.suspend();
            moved = true;
        }
        growing.insert(growing.end(), stream.begin() + static_cast<long>(filled),
                       stream.begin() + static_cast<long>(filled + piece));
        filled += piece;
        if (!moved) compressor.dataReady(growing.data(), growing.size(), growing.capacity());
    }
    EXPECT_TRUE(moved);
    EXPECT_EQ(compressor.finish(growing.data(), growing.size()), whole);
}

TEST(GzipBlockCompressor, ExactMultipleOfTheBlockSize) {
    Bytes data(std::size_t{3} << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    GzipBlockCompressor compressor(2);
    compressor.dataReady(data.data(), data.size(), data.size());  // the last block may not be finished yet
    const Bytes member = compressor.finish(data.data(), data.size());
    EXPECT_EQ(member, gzipCompress(data.data(), data.size(), 1));
    EXPECT_EQ(inflateGzip(member), data);
}

// Starts the first `granted` workers and refuses the rest, as std::thread
// does once the user may run no more threads.
GzipBlockCompressor::WorkerStarter grantingOnly(unsigned granted) {
    return [granted, started = 0u](std::function<void()> body) mutable {
        if (started == granted) throw std::system_error(make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(body));
    };
}

TEST(GzipBlockCompressor, WorkersTheSystemRefusesAreDoneWithout) {
    const Bytes stream = encodedJob(8 << 20);
    const std::size_t half = stream.size() / 2;
    ASSERT_GT(half, 2u << 20);  // blocks are due before finish()

    // Four workers asked for, of which only some start; the buffer moves
    // halfway, as in the assembler.
    const auto compressWith = [&](unsigned granted) {
        GzipBlockCompressor compressor(4, grantingOnly(granted));
        compressor.dataReady(stream.data(), half, half);
        compressor.suspend();
        return compressor.finish(stream.data(), stream.size());
    };
    const Bytes callerAlone = compressWith(0);
    EXPECT_EQ(inflateGzip(callerAlone), stream);
    for (unsigned granted : {1u, 3u, 4u}) EXPECT_EQ(compressWith(granted), callerAlone) << granted << " started";
}

TEST(GzipBlockCompressor, DroppedUnfinishedStopsItsWorkers) {
    const Bytes stream = encodedJob(3 << 20);
    // Leaving without finish(), as when the encoder fails, must neither hang
    // nor crash, however many workers could be started.
    for (unsigned granted : {0u, 1u}) {
        GzipBlockCompressor compressor(4, grantingOnly(granted));
        compressor.dataReady(stream.data(), stream.size(), stream.size());
    }
    GzipBlockCompressor compressor(4);
    compressor.dataReady(stream.data(), stream.size(), stream.size());
}

}  // namespace

namespace {

// The last section of a container written by the assembler.
Bytes lastSectionOf(const Bytes& container) {
    const std::uint64_t offset = bigEndianAt(container, descriptorOffsetField(5), 8);
    const std::uint64_t size = bigEndianAt(container, descriptorSizeField(5), 8);
    return Bytes(container.begin() + static_cast<long>(offset), container.begin() + static_cast<long>(offset + size));
}

TEST(GzipBlockCompressor, ContainerCompressedWhileEncodedHoldsTheSameMember) {
    ScratchDir dir;
    const LoadingData inputs(dir.write("job.gcode", generateGCodeJob(6 << 20)),
                             dir.write("job.meta", "1;2;a;b;c;3;d;e;4;5;f;g;1.5;6;h;i;2.5;7"), dir.write("p1", "1"),
                             dir.write("p2", "2"), dir.write("p3", "3"), dir.write("p4", "4"));
    std::ostringstream plainProgress, compressedProgress;
    ProgressHandler plainHandler(plainProgress), compressedHandler(compressedProgress);
    AssemblerWPX(plainHandler).assemble(inputs, dir.path("plain.wpx"), false);
    AssemblerWPX(compressedHandler).assemble(inputs, dir.path("packed.wpx"), true);

    const Bytes stream = lastSectionOf(readBytes(dir.path("plain.wpx")));
    ASSERT_GT(stream.size(), 3u << 20);
    EXPECT_EQ(lastSectionOf(readBytes(dir.path("packed.wpx"))), gzipCompress(stream.data(), stream.size(), 1));
    EXPECT_TRUE(compressedProgress.str().ends_with("80%\n80%\n81%\n94%\n95%\n95%\n95%\n99%\n100%\n"))
        << compressedProgress.str();
}

}  // namespace
