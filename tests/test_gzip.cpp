#include <gtest/gtest.h>

#include <optional>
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

// Hands data to a compressor in pieces of the given sizes, taken in turn, and returns the member.
Bytes compressInPieces(const Bytes& data, const std::vector<std::size_t>& pieceSizes, unsigned threads,
                       const GzipBlockCompressor::WorkerStarter* startWorker = nullptr) {
    Bytes member;
    const auto collect = [&](const std::uint8_t* piece, std::size_t size) {
        member.insert(member.end(), piece, piece + size);
    };
    std::optional<GzipBlockCompressor> compressor;
    if (startWorker != nullptr) {
        compressor.emplace(threads, collect, *startWorker);
    } else {
        compressor.emplace(threads, collect);
    }
    std::size_t given = 0;
    for (std::size_t turn = 0; given < data.size(); ++turn) {
        const std::size_t size = std::min(pieceSizes[turn % pieceSizes.size()], data.size() - given);
        compressor->add(data.data() + given, size);
        given += size;
    }
    compressor->finish();
    return member;
}

TEST(GzipBlockCompressor, PiecesOfAnySizeGiveTheSameMember) {
    const Bytes stream = encodedJob(5 << 20);
    const Bytes whole = gzipCompress(stream.data(), stream.size(), 1);
    // Tiny and odd pieces meet the block ends at every alignment; others end exactly on them or next to them.
    const std::vector<std::vector<std::size_t>> cuts = {
        {1, 3, 65531}, {7, 300000}, {(1u << 20) - 1, 2}, {1u << 20}, {stream.size()}};
    for (const auto& cut : cuts) EXPECT_EQ(compressInPieces(stream, cut, 3), whole) << cut.front();
    EXPECT_EQ(inflateGzip(whole), stream);
}

TEST(GzipBlockCompressor, ExactMultipleOfTheBlockSize) {
    Bytes data(std::size_t{3} << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    // The last block is finished only when the data is known to end with it.
    const Bytes member = compressInPieces(data, {1u << 20}, 2);
    EXPECT_EQ(member, gzipCompress(data.data(), data.size(), 1));
    EXPECT_EQ(inflateGzip(member), data);
}

// Starts the first `granted` workers and refuses the rest, as std::thread
// does once the user may run no more threads; counts what it was asked.
GzipBlockCompressor::WorkerStarter grantingOnly(unsigned granted, unsigned* asked = nullptr) {
    return [granted, asked, started = 0u](std::function<void()> body) mutable {
        if (asked != nullptr) ++*asked;
        if (started == granted) throw std::system_error(make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(body));
    };
}

TEST(GzipBlockCompressor, WorkersTheSystemRefusesAreDoneWithout) {
    const Bytes stream = encodedJob(8 << 20);
    ASSERT_GT(stream.size(), 2u << 20);  // several blocks
    const auto compressWith = [&](unsigned granted) {
        const GzipBlockCompressor::WorkerStarter starter = grantingOnly(granted);
        return compressInPieces(stream, {250000}, 4, &starter);
    };
    const Bytes callerAlone = compressWith(0);
    EXPECT_EQ(inflateGzip(callerAlone), stream);
    for (unsigned granted : {1u, 3u, 4u}) EXPECT_EQ(compressWith(granted), callerAlone) << granted << " started";
}

TEST(GzipBlockCompressor, StartsNoMoreWorkersThanBlocksNeedThem) {
    struct Case {
        std::size_t dataSize;
        unsigned threads;
        unsigned workers;  // one per block handed over before the last
    };
    for (const auto& [dataSize, threads, workers] :
         {Case{0, 8, 0}, Case{1000, 8, 0}, Case{std::size_t{1} << 20, 8, 0}, Case{(std::size_t{1} << 20) + 1, 8, 1},
          Case{std::size_t{5} << 20, 8, 4}, Case{std::size_t{5} << 20, 2, 2}}) {
        Bytes data(dataSize, 'x');
        unsigned asked = 0;
        const GzipBlockCompressor::WorkerStarter starter = grantingOnly(100, &asked);
        EXPECT_EQ(inflateGzip(compressInPieces(data, {65536}, threads, &starter)), data);
        EXPECT_EQ(asked, workers) << dataSize << " bytes, " << threads << " threads";
    }
}

TEST(GzipBlockCompressor, DroppedUnfinishedStopsItsWorkers) {
    const Bytes stream = encodedJob(3 << 20);
    // Leaving without finish(), as when the encoder fails, must neither hang
    // nor crash, however many workers could be started.
    for (unsigned granted : {0u, 1u, 4u}) {
        Bytes member;
        GzipBlockCompressor compressor(
            4, [&](const std::uint8_t* piece, std::size_t size) { member.insert(member.end(), piece, piece + size); },
            grantingOnly(granted));
        compressor.add(stream.data(), stream.size());
    }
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
