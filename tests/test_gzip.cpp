#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "container/sectionstream.h"
#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "gzip/gzipdeflate.h"
#include "gzip/gzipinflate.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/bgcodeassembler.h"
#include "scratchdir.h"

using namespace wpxconv::detail;

namespace {

void putLittleEndian(Bytes& bytes, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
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
    constexpr std::size_t block = GzipBlockCompressor::blockSize;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, block, block + 1}) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * i) >> 3);
        const Bytes member = gzipCompress(data.data(), data.size(), 4);
        EXPECT_EQ(inflateGzip(member), data) << size;
        EXPECT_EQ(gzipInflate(member.data(), member.size()), data) << size;
    }
}

// The member made by zlib directly from the definitions: the data cut into
// blocks of blockSize, the last one partial, or whole where the data ends on
// a block's end, or empty for no data; each block deflated by a stream of its
// own at level 9 (window 32 KiB, memory level 8), primed with the 32 KiB
// before it, and ended by a sync flush, which ends the deflate data on a byte
// boundary without a final block so that the next block's data goes on from
// there; the last block finished. Around them the header and the trailer of
// RFC 1952.
Bytes memberOfPrimedBlocks(const Bytes& data) {
    constexpr std::size_t window = std::size_t{1} << 15;
    // ID1 ID2, CM 8: deflate, FLG 0, MTIME 0: none, XFL 2: slowest compression, OS 3: Unix.
    Bytes member = hexBytes("1F 8B 08 00 00000000 02 03");
    bool last = false;
    for (std::size_t start = 0; !last;) {
        const std::size_t end = std::min(data.size(), start + GzipBlockCompressor::blockSize);
        last = end == data.size();
        const auto at = [&](std::size_t offset) { return data.begin() + static_cast<long>(offset); };
        const Bytes dictionary(at(start - std::min(start, window)), at(start));
        const Bytes deflated =
            rawDeflate(Bytes(at(start), at(end)), 9, Z_DEFAULT_STRATEGY, dictionary, last ? Z_FINISH : Z_SYNC_FLUSH);
        member.insert(member.end(), deflated.begin(), deflated.end());
        start = end;
    }
    putLittleEndian(member, crc32(0, data.data(), static_cast<uInt>(data.size())), 4);  // CRC32
    putLittleEndian(member, data.size(), 4);                                            // ISIZE, modulo 2^32
    return member;
}

TEST(GzipCompress, MemberIsTheBlocksPrimedWithTheWindowBeforeThem) {
    constexpr std::size_t block = GzipBlockCompressor::blockSize;
    const Bytes stream = encodedJob(2 << 20);
    ASSERT_GT(stream.size(), 4 * block + 1000);
    // No block, part of one, one whole, one and a byte, several with the last partial.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, block, block + 1, 4 * block + 1000}) {
        const Bytes data(stream.begin(), stream.begin() + static_cast<long>(size));
        const Bytes expected = memberOfPrimedBlocks(data);
        ASSERT_EQ(inflateGzip(expected), data);  // the construction is a member of the data
        for (const unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(threads) + " threads");
            const Bytes member = gzipCompress(data.data(), data.size(), threads);
            EXPECT_EQ(member.size(), expected.size());
            EXPECT_TRUE(member == expected);
        }
    }
}

}  // namespace

namespace {

// Hands data to a compressor in pieces of the given sizes, taken in turn, and returns the member.
Bytes compressInPieces(const Bytes& data, const std::vector<std::size_t>& pieceSizes, unsigned threads,
                       const ThreadStart* startWorker = nullptr) {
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
    constexpr std::size_t block = GzipBlockCompressor::blockSize;
    const std::vector<std::vector<std::size_t>> cuts = {{1, 3, 65531}, {7, 300000},     {block - 1, 2},
                                                        {block},       {3 * block + 5}, {stream.size()}};
    for (const auto& cut : cuts) EXPECT_EQ(compressInPieces(stream, cut, 3), whole) << cut.front();
    EXPECT_EQ(inflateGzip(whole), stream);
}

TEST(GzipBlockCompressor, ExactMultipleOfTheBlockSize) {
    Bytes data(3 * GzipBlockCompressor::blockSize);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    // The last block is finished only when the data is known to end with it.
    const Bytes member = compressInPieces(data, {GzipBlockCompressor::blockSize}, 2);
    EXPECT_EQ(member, gzipCompress(data.data(), data.size(), 1));
    EXPECT_EQ(inflateGzip(member), data);
}

// Starts the first `granted` workers and refuses the rest, as WorkThread
// does once the user may run no more threads; counts what it was asked and
// the threads it started whose body has returned.
class GrantingOnly {
public:
    explicit GrantingOnly(unsigned granted) : granted(granted) {}

    ThreadStart starter() {
        return [this](std::function<void()> body) {
            ++asked;
            if (started == granted) throw std::system_error(make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return WorkThread([this, body = std::move(body)] {
                body();
                ++ended;
            });
        };
    }

    const unsigned granted;
    unsigned asked = 0;
    unsigned started = 0;
    std::atomic<unsigned> ended = 0;
};

TEST(GzipBlockCompressor, WorkersTheSystemRefusesAreDoneWithout) {
    const Bytes stream = encodedJob(8 << 20);
    ASSERT_GT(stream.size(), 2u << 20);  // several blocks
    const auto compressWith = [&](unsigned granted) {
        GrantingOnly granting(granted);
        const ThreadStart starter = granting.starter();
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
    constexpr std::size_t block = GzipBlockCompressor::blockSize;
    for (const auto& [dataSize, threads, workers] :
         {Case{0, 8, 0}, Case{1000, 8, 0}, Case{block, 8, 0}, Case{block + 1, 8, 1}, Case{5 * block, 8, 4},
          Case{5 * block, 2, 2}, Case{20 * block, 8, 8}}) {
        Bytes data(dataSize, 'x');
        GrantingOnly granting(100);
        const ThreadStart starter = granting.starter();
        EXPECT_EQ(inflateGzip(compressInPieces(data, {65536}, threads, &starter)), data);
        EXPECT_EQ(granting.asked, workers) << dataSize << " bytes, " << threads << " threads";
    }
}

TEST(GzipBlockCompressor, DroppedUnfinishedStopsItsWorkers) {
    const Bytes stream = encodedJob(3 << 20);
    // More blocks than the 2 x 4 in flight, so that some go to the sink before the end.
    ASSERT_GT(stream.size(), 10 * GzipBlockCompressor::blockSize);
    const Bytes whole = gzipCompress(stream.data(), stream.size(), 1);
    // Leaving without finish(), as when the encoder fails, neither hangs nor
    // crashes, however many workers could be started: the destruction ends
    // their threads, and what went to the sink is the start of the member.
    for (const unsigned granted : {0u, 1u, 4u}) {
        SCOPED_TRACE(std::to_string(granted) + " workers granted");
        GrantingOnly granting(granted);
        Bytes member;
        {
            GzipBlockCompressor compressor(
                4,
                [&](const std::uint8_t* piece, std::size_t size) { member.insert(member.end(), piece, piece + size); },
                granting.starter());
            compressor.add(stream.data(), stream.size());
        }
        EXPECT_EQ(granting.started, granted);
        EXPECT_EQ(granting.ended.load(), granted);
        EXPECT_GT(member.size(), 0u);
        EXPECT_LT(member.size(), whole.size());
        EXPECT_TRUE(std::equal(member.begin(), member.end(), whole.begin()));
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

// Inflation, with zlib as the control: every member below, sound or
// damaged, is inflated by zlib directly, and ours must accept what zlib
// accepts, with the same bytes, taking the same bytes of the member, and
// refuse what zlib refuses, with the program's message for zlib's refusal:
// for a member that wants input past the end "Buffer error during gzip
// inflation.", for any other "General error during gzip inflation.".
namespace {

using testing::StrEq;
using testing::ThrowsMessage;

const std::string bufferError = "Buffer error during gzip inflation.";
const std::string generalError = "General error during gzip inflation.";

// What an inflation came to.
struct Inflation {
    Bytes bytes;
    std::optional<std::uint64_t> taken;  // member bytes taken, where the path tells
    std::string refusal;                 // empty: accepted
};

// The control: zlib's inflate with the gzip wrapper over all of section.
Inflation zlibInflation(const Bytes& section, bool checkValues) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
    if (!checkValues && inflateValidate(&stream, 0) != Z_OK) throw std::runtime_error("inflateValidate");
    stream.next_in = const_cast<Bytef*>(section.data());
    stream.avail_in = static_cast<uInt>(section.size());
    Inflation result;
    std::uint8_t chunk[1 << 14];
    while (true) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int code = inflate(&stream, Z_NO_FLUSH);
        result.bytes.insert(result.bytes.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
        if (code == Z_OK) continue;
        if (code == Z_STREAM_END) result.taken = stream.total_in;
        if (code == Z_BUF_ERROR) result.refusal = bufferError;  // all of section given, and zlib wants more
        if (code != Z_STREAM_END && code != Z_BUF_ERROR) result.refusal = generalError;
        break;
    }
    inflateEnd(&stream);
    return result;
}

MemberBytes memberBytesOf(const Bytes& section) {
    return {section.size(), [&section](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                std::memcpy(out, section.data() + offset, count);
            }};
}

// Ours, fed section in pieces of pieceSize bytes and emptied into rooms of
// roomSize bytes, as SectionStream feeds it.
Inflation pushedInflation(const Bytes& section, std::size_t pieceSize, std::size_t roomSize, bool checkValues) {
    GzipInflater inflater(memberBytesOf(section));
    if (!checkValues) inflater.skipCheckValues();
    Inflation result;
    Bytes room(roomSize);
    ByteInput input{section.data(), 0};
    std::size_t given = 0;
    try {
        while (!inflater.ended()) {
            if (input.available == 0 && given == section.size()) {
                inflater.requireEnded();
                break;
            }
            if (input.available == 0) {
                input = {section.data() + given, std::min(pieceSize, section.size() - given)};
                given += input.available;
            }
            ByteRoom output{room.data(), room.size()};
            inflater.inflate(input, output);
            result.bytes.insert(result.bytes.end(), room.begin(), room.end() - static_cast<long>(output.room));
            if (output.room > 0 && input.available > 0 && !inflater.ended()) {
                result.refusal = "stopped with input and room left";
                return result;
            }
        }
        result.taken = inflater.memberBytesTaken();
        // Nothing past the member is taken: what the inflater did not take is still in the input.
        if (*result.taken != given - input.available) result.refusal = "taken bytes miscounted";
    } catch (const std::runtime_error& error) {
        result.refusal = error.what();
        // A refusal leaves the input inside the piece it was given.
        if (input.available > pieceSize) result.refusal = "input cursor moved past its piece";
    }
    return result;
}

Inflation wholeInflation(const Bytes& section) {
    Inflation result;
    try {
        result.bytes = gzipInflate(section.data(), section.size());
    } catch (const std::runtime_error& error) {
        result.refusal = error.what();
    }
    return result;
}

Inflation sectionStreamInflation(const Bytes& section, bool checkValues) {
    MemoryBytes container(section);
    SectionStream stream(container, {0, section.size()}, true,
                         checkValues ? SectionStream::MemberChecks::made : SectionStream::MemberChecks::alreadyMade);
    Inflation result;
    Bytes piece(100000);
    try {
        while (const std::size_t size = stream.read(piece.data(), piece.size())) {
            result.bytes.insert(result.bytes.end(), piece.begin(), piece.begin() + static_cast<long>(size));
        }
    } catch (const std::runtime_error& error) {
        result.refusal = error.what();
    }
    return result;
}

// Our inflation of section along every path: pushed in pieces as a section
// stream pushes them, through a section stream, and whole.
std::vector<std::pair<std::string, Inflation>> ourInflations(const Bytes& section, bool checkValues,
                                                             bool everyPieceSize) {
    std::vector<std::pair<std::string, Inflation>> ours = {
        {"pushed in pieces of 4096 into rooms of 4096", pushedInflation(section, 4096, 4096, checkValues)},
        {"pushed whole into a room of 1 MiB", pushedInflation(section, section.size() + 1, 1 << 20, checkValues)},
        {"through a section stream", sectionStreamInflation(section, checkValues)},
    };
    if (checkValues) ours.emplace_back("whole", wholeInflation(section));
    if (everyPieceSize) {
        ours.emplace_back("pushed byte by byte into rooms of 1", pushedInflation(section, 1, 1, checkValues));
        ours.emplace_back("pushed in pieces of 5 into rooms of 3", pushedInflation(section, 5, 3, checkValues));
    }
    return ours;
}

// Our inflation of section along every path, against zlib's.
void expectInflatedAsZlibDoes(const Bytes& section, bool checkValues, bool everyPieceSize) {
    const Inflation control = zlibInflation(section, checkValues);
    for (const auto& [path, inflation] : ourInflations(section, checkValues, everyPieceSize)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(inflation.refusal, control.refusal);
        if (!control.refusal.empty() || !inflation.refusal.empty()) continue;
        EXPECT_TRUE(inflation.bytes == control.bytes)
            << inflation.bytes.size() << " bytes, zlib " << control.bytes.size();
        if (inflation.taken) {
            EXPECT_EQ(*inflation.taken, *control.taken);
        }
    }
}

// Deflate bits, written as the format packs them: fields from their least
// significant bit, Huffman codes from their most significant one.
class DeflateBits {
public:
    void put(std::uint32_t value, unsigned bitCount) {
        for (unsigned i = 0; i < bitCount; ++i) putBit((value >> i) & 1);
    }
    void putCode(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i > 0; --i) putBit((code >> (i - 1)) & 1);
    }
    void alignToByte() {
        while (bitCount % 8 != 0) putBit(0);
    }
    void putBytes(const Bytes& data) {
        alignToByte();
        bytes.insert(bytes.end(), data.begin(), data.end());
        bitCount += 8 * data.size();
    }
    std::size_t bitsWritten() const { return bitCount; }
    Bytes finish() {
        alignToByte();
        return bytes;
    }

private:
    void putBit(std::uint32_t bit) {
        if (bitCount % 8 == 0) bytes.push_back(0);
        bytes.back() = static_cast<std::uint8_t>(bytes.back() | bit << (bitCount % 8));
        ++bitCount;
    }
    Bytes bytes;
    std::size_t bitCount = 0;
};

// The canonical Huffman codes of these code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonicalCodes(const std::vector<unsigned>& lengths) {
    std::array<std::uint32_t, 16> lengthCount{};
    for (unsigned length : lengths) ++lengthCount[length];
    lengthCount[0] = 0;
    std::array<std::uint32_t, 16> nextCode{};
    for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
        code = (code + lengthCount[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size());
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) codes[symbol] = nextCode[lengths[symbol]]++;
    }
    return codes;
}

std::uint16_t lowPairOf(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// The fields of a gzip header (RFC 1952, 2.3); the flags of the optional
// fields are set from the fields given.
struct GzipHeader {
    std::uint8_t id1 = 0x1F;
    std::uint8_t id2 = 0x8B;
    std::uint8_t method = 8;  // CM: deflate
    std::uint8_t flags = 0;   // FLG bits besides FEXTRA, FNAME, FCOMMENT, FHCRC
    std::optional<Bytes> extra;
    std::string name;
    std::string comment;
    bool headerCrc = false;
};

Bytes headerBytes(const GzipHeader& header) {
    const std::uint8_t flags =
        static_cast<std::uint8_t>(header.flags | (header.headerCrc ? 0x02 : 0) | (header.extra ? 0x04 : 0) |
                                  (header.name.empty() ? 0 : 0x08) | (header.comment.empty() ? 0 : 0x10));
    Bytes bytes = {header.id1, header.id2, header.method, flags};
    putLittleEndian(bytes, 1700000000, 4);    // MTIME
    bytes.insert(bytes.end(), {0x02, 0x03});  // XFL: best compression; OS: Unix
    if (header.extra) {
        putLittleEndian(bytes, header.extra->size(), 2);  // XLEN
        bytes.insert(bytes.end(), header.extra->begin(), header.extra->end());
    }
    for (const std::string* text : {&header.name, &header.comment}) {
        if (text->empty()) continue;
        bytes.insert(bytes.end(), text->begin(), text->end());
        bytes.push_back(0);
    }
    if (header.headerCrc) {
        putLittleEndian(bytes, lowPairOf(crc32(0, bytes.data(), static_cast<uInt>(bytes.size()))), 2);  // CRC16
    }
    return bytes;
}

// A whole member: the header, the deflate data, then the CRC-32 and ISIZE of data.
Bytes gzipMember(const GzipHeader& header, const Bytes& deflateData, const Bytes& data) {
    Bytes member = headerBytes(header);
    member.insert(member.end(), deflateData.begin(), deflateData.end());
    putLittleEndian(member, crc32(0, data.data(), static_cast<uInt>(data.size())), 4);
    putLittleEndian(member, data.size(), 4);
    return member;
}

// Stored blocks, the last one final: BFINAL, BTYPE 00, then LEN and NLEN from the next byte on.
Bytes storedBlocks(const std::vector<Bytes>& blocks, bool nlenMatches = true) {
    DeflateBits bits;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        bits.put(i + 1 == blocks.size(), 1);
        bits.put(0, 2);
        bits.alignToByte();
        bits.put(static_cast<std::uint32_t>(blocks[i].size()), 16);
        bits.put(static_cast<std::uint32_t>(~blocks[i].size() ^ (nlenMatches ? 0 : 1)) & 0xFFFF, 16);
        bits.putBytes(blocks[i]);
    }
    return bits.finish();
}

// A final block of fixed codes: a literal, a match of length 3 at distance
// distance, and the end of block.
Bytes fixedBlock(std::uint8_t literal, unsigned distance) {
    DeflateBits bits;
    bits.put(1, 1);                   // BFINAL
    bits.put(1, 2);                   // BTYPE 01: fixed codes
    bits.putCode(0x30 + literal, 8);  // literals 0 to 143: 8 bits from 00110000
    bits.putCode(1, 7);               // 257, length 3: 7 bits from 0000000
    bits.putCode(distance - 1, 5);    // distance codes 0 to 3 are the distances 1 to 4, without extra bits
    bits.putCode(0, 7);               // 256, end of block
    return bits.finish();
}

// A final dynamic block of 'a', 'a', 'b' (RFC 1951, 3.2.7) with 257
// literal/length codes and 30 distance codes, the code lengths sent with
// the code-length symbols 1, 2 and 18 (runs of zeros) alone. Each fault
// breaks the block as zlib refuses it. An incomplete code (3.2.2: lengths
// that leave codes to no symbol): of the literals and lengths, 'a' of 1 bit
// and the end of block of 2 without 'b', the block then giving "aaa"; of
// the distances, two of 2 bits where no distance is sent; of the code
// lengths, 1, 2 and 18 all of 2 bits. Or the literal/length code's missing
// code, 11, sent after the first 'a'; or no end-of-block code.
enum class DynamicFault {
    none,
    incompleteLiteralCode,
    missingLiteralCodeSent,
    incompleteDistanceCode,
    incompleteLengthCode,
    noEndOfBlockCode
};

struct DynamicBlock {
    Bytes deflateData;
    Bytes data;                      // what it inflates to, where it can be inflated
    std::size_t lengthsFrom = 0;     // bit where the code-length code's lengths end
    std::size_t pastEndOfBlock = 0;  // bit where the lengths past the end-of-block code's begin
    std::size_t headerEnd = 0;       // bit where the block's data begins
};

DynamicBlock dynamicBlock(DynamicFault fault) {
    constexpr unsigned literalCodes = 257;
    constexpr unsigned distanceCodes = 30;
    const bool withoutB = fault == DynamicFault::incompleteLiteralCode || fault == DynamicFault::missingLiteralCodeSent;
    std::vector<unsigned> lengths(literalCodes + distanceCodes, 0);
    lengths['a'] = 1;
    if (!withoutB) lengths['b'] = fault == DynamicFault::noEndOfBlockCode ? 1 : 2;
    if (fault != DynamicFault::noEndOfBlockCode) lengths[256] = 2;
    if (fault == DynamicFault::incompleteDistanceCode) {
        lengths[literalCodes] = 2;
        lengths[literalCodes + 29] = 2;
    } else {
        lengths[literalCodes + 29] = 1;  // a single distance code, which zlib takes incomplete
    }
    std::vector<unsigned> lengthCodeLengths(19, 0);
    lengthCodeLengths[1] = fault == DynamicFault::incompleteLengthCode ? 2 : 1;
    lengthCodeLengths[2] = 2;
    lengthCodeLengths[18] = 2;
    const std::vector<std::uint32_t> lengthCodes = canonicalCodes(lengthCodeLengths);
    const std::vector<std::uint32_t> codes =
        canonicalCodes(std::vector<unsigned>(lengths.begin(), lengths.begin() + literalCodes));

    DynamicBlock block;
    DeflateBits bits;
    bits.put(1, 1);                   // BFINAL
    bits.put(2, 2);                   // BTYPE 10: dynamic codes
    bits.put(literalCodes - 257, 5);  // HLIT
    bits.put(distanceCodes - 1, 5);   // HDIST
    constexpr unsigned order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    bits.put(std::size(order) - 4, 4);  // HCLEN
    for (unsigned symbol : order) bits.put(lengthCodeLengths[symbol], 3);
    block.lengthsFrom = bits.bitsWritten();
    for (std::size_t symbol = 0; symbol < lengths.size();) {
        if (symbol == literalCodes) block.pastEndOfBlock = bits.bitsWritten();
        if (lengths[symbol] != 0) {
            bits.putCode(lengthCodes[lengths[symbol]], lengthCodeLengths[lengths[symbol]]);
            ++symbol;
            continue;
        }
        std::size_t run = 0;
        // A run ends with the literal/length code lengths, so that the lengths past them start apart.
        const std::size_t runEnd = symbol < literalCodes ? literalCodes : lengths.size();
        while (symbol + run < runEnd && lengths[symbol + run] == 0 && run < 138) ++run;
        if (run < 11) throw std::logic_error("every run of zero lengths here is 11 long or more");
        bits.putCode(lengthCodes[18], lengthCodeLengths[18]);
        bits.put(static_cast<std::uint32_t>(run - 11), 7);
        symbol += run;
    }
    block.headerEnd = bits.bitsWritten();
    const std::string text = withoutB ? "aaa" : "aab";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto symbol = static_cast<std::uint8_t>(text[i]);
        bits.putCode(codes[symbol], lengths[symbol]);
        if (i == 0 && fault == DynamicFault::missingLiteralCodeSent) bits.putCode(0b11, 2);  // 'a' 0, end of block 10
    }
    if (fault != DynamicFault::noEndOfBlockCode) bits.putCode(codes[256], lengths[256]);
    block.deflateData = bits.finish();
    block.data = bytesOf(text);
    return block;
}

Bytes cutAt(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

Bytes flipped(Bytes bytes, std::size_t offset, std::uint8_t mask = 0x01) {
    bytes.at(offset) ^= mask;
    return bytes;
}

Bytes followedBy(Bytes bytes, const Bytes& after) {
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

const Bytes& sampleText() {
    static const Bytes text = bytesOf(generateGCodeJob(100000));
    return text;
}

enum class Verdict { accepted, cutShort, damaged };

TEST(GzipInflation, MembersBuiltFromTheFormatAreTakenAndRefusedAsZlibDoes) {
    const Bytes& text = sampleText();
    const Bytes deflated = rawDeflate(text);
    const Bytes sound = gzipMember({}, deflated, text);
    const std::size_t trailerStart = sound.size() - 8;
    GzipHeader everyField;
    everyField.flags = 0x01;  // FTEXT
    everyField.extra = bytesOf("AP\x04\x00wxyz");
    everyField.name = "job.bgcode";
    everyField.comment = "a comment";
    everyField.headerCrc = true;
    const Bytes withEveryField = gzipMember(everyField, deflated, text);
    GzipHeader emptyExtra;
    emptyExtra.extra = Bytes{};
    GzipHeader crcOnly;
    crcOnly.headerCrc = true;
    const Bytes badHeaderCrc = flipped(gzipMember(crcOnly, deflated, text), 10);
    const std::vector<Bytes> storedParts = {Bytes(text.begin(), text.begin() + 1000),
                                            Bytes(text.begin() + 1000, text.begin() + 1000 + 65535)};  // LEN is 16 bits
    const Bytes storedText(text.begin(), text.begin() + 1000 + 65535);
    const DynamicBlock handMade = dynamicBlock(DynamicFault::none);
    const DynamicBlock incompleteLiterals = dynamicBlock(DynamicFault::incompleteLiteralCode);
    const DynamicBlock incompleteLengths = dynamicBlock(DynamicFault::incompleteLengthCode);
    const DynamicBlock noEndOfBlock = dynamicBlock(DynamicFault::noEndOfBlockCode);
    const std::size_t headerSize = 10;
    // The header, then the deflate data up to bit, rounded up to whole bytes.
    const auto upToBit = [&](const DynamicBlock& block, std::size_t bit) {
        return cutAt(followedBy(headerBytes({}), block.deflateData), headerSize + (bit + 7) / 8);
    };
    ASSERT_LT((noEndOfBlock.pastEndOfBlock + 7) / 8 * 8, noEndOfBlock.headerEnd);

    struct Case {
        std::string title;
        Bytes section;
        Verdict verdict;  // from the format's definition, zlib's reading of it
    };
    const std::vector<Case> cases = {
        {"a sound member", sound, Verdict::accepted},
        {"a sound member, bytes after it", followedBy(sound, hexBytes("1F 8B 08 00 00 00 00 00 00 03 FF")),
         Verdict::accepted},
        {"every optional header field, FTEXT and a header CRC", withEveryField, Verdict::accepted},
        {"an empty extra field", gzipMember(emptyExtra, deflated, text), Verdict::accepted},
        {"an empty member", gzipMember({}, rawDeflate({}), {}), Verdict::accepted},
        {"stored blocks", gzipMember({}, storedBlocks(storedParts), storedText), Verdict::accepted},
        {"an empty stored block", gzipMember({}, storedBlocks({Bytes{}}), {}), Verdict::accepted},
        {"fixed codes, a match at distance 1", gzipMember({}, fixedBlock('x', 1), bytesOf("xxxx")), Verdict::accepted},
        {"dynamic codes written by hand", gzipMember({}, handMade.deflateData, handMade.data), Verdict::accepted},

        {"nothing", {}, Verdict::cutShort},
        {"one byte of nothing like a magic", hexBytes("00"), Verdict::cutShort},  // zlib reads ID1 and ID2 together
        {"two bytes of no magic", hexBytes("00 00"), Verdict::damaged},
        {"ID1 wrong", flipped(sound, 0), Verdict::damaged},
        {"ID2 wrong", flipped(sound, 1), Verdict::damaged},
        {"method 7, cut before FLG", hexBytes("1F 8B 07"), Verdict::cutShort},  // zlib reads CM and FLG together
        {"method 7", flipped(sound, 2, 0x0F), Verdict::damaged},
        {"reserved flag 0x20", flipped(sound, 3, 0x20), Verdict::damaged},
        {"reserved flag 0x40", flipped(sound, 3, 0x40), Verdict::damaged},
        {"reserved flag 0x80", flipped(sound, 3, 0x80), Verdict::damaged},
        {"the header CRC wrong", badHeaderCrc, Verdict::damaged},
        {"the CRC-32 wrong", flipped(sound, trailerStart), Verdict::damaged},
        {"the CRC-32 wrong, cut inside ISIZE", cutAt(flipped(sound, trailerStart + 3), sound.size() - 2),
         Verdict::damaged},  // zlib checks the CRC-32 as soon as it has it
        {"ISIZE wrong", flipped(sound, sound.size() - 1), Verdict::damaged},
        {"deflate data flipped", flipped(sound, headerSize + deflated.size() / 2, 0x10), Verdict::damaged},
        {"block type 3", gzipMember({}, hexBytes("07 00"), {}), Verdict::damaged},
        {"NLEN not the complement of LEN", gzipMember({}, storedBlocks(storedParts, false), storedText),
         Verdict::damaged},
        {"a distance past the start of the output", gzipMember({}, fixedBlock('x', 2), bytesOf("xxxx")),
         Verdict::damaged},
        // ISA-L has been seen to leave its count of input wrapped after refusing this one.
        {"a distance past the start of the output after five literals",
         hexBytes("1F 8B 08 00 00 00 00 00 02 03 73 72 77 F6 E7 1D 86 62 60 64 80 00 00 6A D3 48 FC 10 00 00 00"),
         Verdict::damaged},
        {"257 + 30 literal/length codes", followedBy(headerBytes({}), hexBytes("F5 07 00")), Verdict::damaged},
        // zlib refuses an incomplete code once it has its lengths, ISA-L only when a missing code turns up.
        {"an incomplete literal/length code, cut after the block header",
         upToBit(incompleteLiterals, incompleteLiterals.headerEnd), Verdict::damaged},
        {"an incomplete code-length code, cut after its lengths",
         upToBit(incompleteLengths, incompleteLengths.lengthsFrom), Verdict::damaged},
        // ISA-L refuses a missing end-of-block code as soon as its length has gone by, zlib once it has them all.
        {"no end-of-block code, cut past its length", upToBit(noEndOfBlock, noEndOfBlock.pastEndOfBlock),
         Verdict::cutShort},
    };
    const auto verdictOf = [](const Inflation& inflation) {
        return inflation.refusal.empty()          ? Verdict::accepted
               : inflation.refusal == bufferError ? Verdict::cutShort
                                                  : Verdict::damaged;
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        EXPECT_EQ(verdictOf(zlibInflation(testCase.section, true)), testCase.verdict);  // the row is what it says
        expectInflatedAsZlibDoes(testCase.section, true, true);
        expectInflatedAsZlibDoes(testCase.section, false, true);
    }

    // A member cut anywhere, in its header, its data or its trailer, is cut short.
    const Bytes small = gzipMember(everyField, rawDeflate(Bytes(text.begin(), text.begin() + 3000)),
                                   Bytes(text.begin(), text.begin() + 3000));
    for (std::size_t size = 0; size < small.size(); ++size) {
        SCOPED_TRACE("cut to " + std::to_string(size) + " of " + std::to_string(small.size()) + " bytes");
        EXPECT_EQ(zlibInflation(cutAt(small, size), true).refusal, bufferError);
        expectInflatedAsZlibDoes(cutAt(small, size), true, size % 97 == 0);
    }
}

#ifdef WPX_HAVE_ISAL
constexpr bool inflatesWithIsal = true;
#else
constexpr bool inflatesWithIsal = false;
#endif

// zlib refuses an incomplete code as soon as it has the block's code
// lengths. ISA-L refuses one only when a code that no symbol has turns up in
// the data, and the member is judged by zlib then; so where ISA-L inflates,
// a member whose data never sends a missing code is taken when what it
// inflates to matches its trailer's CRC-32 and ISIZE, and refused where
// either differs. No compressor writes such a code: these are crafted.
TEST(GzipInflation, IncompleteCodesAreTakenWithIsalAloneAndOnlyWhenTheTrailerMatches) {
    const DynamicBlock incompleteLiterals = dynamicBlock(DynamicFault::incompleteLiteralCode);
    const DynamicBlock incompleteDistances = dynamicBlock(DynamicFault::incompleteDistanceCode);
    const DynamicBlock incompleteLengths = dynamicBlock(DynamicFault::incompleteLengthCode);
    const DynamicBlock missingCodeSent = dynamicBlock(DynamicFault::missingLiteralCodeSent);
    const Bytes incompleteMember = gzipMember({}, incompleteLiterals.deflateData, incompleteLiterals.data);
    struct Case {
        std::string title;
        Bytes member;
        std::optional<std::string> takenByIsalAs;  // the text it inflates to, where ISA-L takes it
    };
    const std::vector<Case> cases = {
        {"an incomplete literal/length code", incompleteMember, "aaa"},
        {"an incomplete distance code", gzipMember({}, incompleteDistances.deflateData, incompleteDistances.data),
         "aab"},
        {"an incomplete code-length code", gzipMember({}, incompleteLengths.deflateData, incompleteLengths.data),
         "aab"},
        {"an incomplete literal/length code, the CRC-32 of \"aab\"",
         gzipMember({}, incompleteLiterals.deflateData, bytesOf("aab")), std::nullopt},
        // ISIZE's low byte, 3, becomes 2.
        {"an incomplete literal/length code, ISIZE 2", flipped(incompleteMember, incompleteMember.size() - 4),
         std::nullopt},
        {"the literal/length code's missing code sent", gzipMember({}, missingCodeSent.deflateData, bytesOf("aaa")),
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        EXPECT_EQ(zlibInflation(testCase.member, true).refusal, generalError);  // the control
        const bool taken = inflatesWithIsal && testCase.takenByIsalAs.has_value();
        for (const auto& [path, inflation] : ourInflations(testCase.member, true, true)) {
            SCOPED_TRACE(path);
            EXPECT_EQ(inflation.refusal, taken ? "" : generalError);
            if (taken) {
                EXPECT_TRUE(inflation.bytes == bytesOf(*testCase.takenByIsalAs));
                if (inflation.taken) {
                    EXPECT_EQ(*inflation.taken, testCase.member.size());
                }
            }
        }
    }
}

TEST(GzipInflation, SeededDamageIsRefusedAsZlibRefusesIt) {
    const Bytes& text = sampleText();
    GzipHeader named;
    named.name = "job.bgcode";
    named.headerCrc = true;
    const Bytes stream = encodedJob(200000);
    const Bytes bytesAfter = hexBytes("00 01 02 03 1F 8B 08 00");
    const std::vector<std::pair<std::string, Bytes>> members = {
        {"BGCode, level 9", gzipMember({}, rawDeflate(stream), stream)},
        {"text, fixed codes, a header CRC", gzipMember(named, rawDeflate(text, 6, Z_FIXED), text)},
        {"text, level 1, bytes after it", followedBy(gzipMember({}, rawDeflate(text, 1), text), bytesAfter)},
        {"stored blocks", gzipMember(named, storedBlocks({Bytes(text.begin(), text.begin() + 5000)}),
                                     Bytes(text.begin(), text.begin() + 5000))},
    };
    constexpr std::uint32_t seed = 20261221;
    std::mt19937 random(seed);
    for (const auto& [title, member] : members) {
        for (int variant = 0; variant < 150; ++variant) {
            Bytes damaged = member;
            const std::size_t at = random() % member.size();
            const auto mask = static_cast<std::uint8_t>(1u << (random() % 8));
            const std::uint32_t kind = random() % 3;  // a flipped bit, a cut, or both
            if (kind != 1) damaged[at] ^= mask;
            if (kind != 0) damaged.resize(random() % member.size());
            SCOPED_TRACE(title + ", seed " + std::to_string(seed) + ", variant " + std::to_string(variant));
            expectInflatedAsZlibDoes(damaged, true, false);
            expectInflatedAsZlibDoes(damaged, false, false);
        }
    }
}

TEST(GzipInflation, PiecesAndRoomsOfAnySizeGiveTheSameBytesAndTakeNothingPastTheMember) {
    const Bytes stream = encodedJob(3 << 20);
    const Bytes member = gzipCompress(stream.data(), stream.size(), 4);
    const Bytes bytesAfter = hexBytes("1F 8B 08 00 00 00 00 00 00 03");
    const Bytes section = followedBy(member, bytesAfter);
    ASSERT_TRUE(inflateGzip(member) == stream);  // the control
    struct Case {
        std::size_t pieceSize;
        std::size_t roomSize;
    };
    for (const auto& [pieceSize, roomSize] : {Case{1, 1 << 16}, Case{7, 1}, Case{4096, 333}, Case{1 << 16, 7},
                                              Case{1 << 18, 1 << 18}, Case{section.size(), 1 << 20}}) {
        SCOPED_TRACE(std::to_string(pieceSize) + "-byte pieces, " + std::to_string(roomSize) + "-byte rooms");
        for (const bool checkValues : {true, false}) {
            const Inflation inflation = pushedInflation(section, pieceSize, roomSize, checkValues);
            EXPECT_EQ(inflation.refusal, "");
            EXPECT_TRUE(inflation.bytes == stream);
            EXPECT_EQ(inflation.taken, member.size());
        }
    }
}

TEST(GzipInflation, MoreThanFourGiBInflateWithTheirLengthModuloFourGiB) {
    // Zeros: a literal 0, then matches of length 258 at distance 1, in fixed
    // codes, the rest as literals. The CRC-32 of n zeros comes from zlib by doubling.
    constexpr std::uint64_t length = (std::uint64_t{1} << 32) + 1000;
    DeflateBits bits;
    bits.put(1, 1);  // BFINAL
    bits.put(1, 2);  // BTYPE 01: fixed codes
    bits.putCode(0x30, 8);
    std::uint64_t written = 1;
    for (; written + 258 <= length; written += 258) {
        bits.putCode(0xC5, 8);  // 285, length 258: 8 bits from 11000000
        bits.putCode(0, 5);     // distance 1
    }
    for (; written < length; ++written) bits.putCode(0x30, 8);
    bits.putCode(0, 7);  // end of block
    Bytes member = headerBytes({});
    const Bytes deflateData = bits.finish();
    member.insert(member.end(), deflateData.begin(), deflateData.end());
    uLong crc = crc32(0, Z_NULL, 0);
    Bytes oneZero(1, 0);
    uLong zerosCrc = crc32(0, oneZero.data(), 1);
    for (std::uint64_t zeros = 1; zeros <= length; zeros <<= 1) {  // zerosCrc: the CRC-32 of `zeros` zeros
        if ((length & zeros) != 0) crc = crc32_combine(crc, zerosCrc, static_cast<z_off_t>(zeros));
        zerosCrc = crc32_combine(zerosCrc, zerosCrc, static_cast<z_off_t>(zeros));
    }
    putLittleEndian(member, crc, 4);
    putLittleEndian(member, length, 4);  // ISIZE: 1000

    GzipInflater inflater(member.data(), member.size());
    Bytes room(1 << 22);
    std::uint64_t inflated = 0;
    bool allZero = true;
    while (const std::size_t size = inflater.read(room.data(), room.size())) {
        allZero = allZero && std::all_of(room.begin(), room.begin() + static_cast<long>(size),
                                         [](std::uint8_t byte) { return byte == 0; });
        inflated += size;
    }
    EXPECT_EQ(inflated, length);
    EXPECT_TRUE(allZero);
    EXPECT_EQ(inflater.memberBytesTaken(), member.size());
}

TEST(GzipDataCheck, RecordsWhatZlibRecordsWhateverThePieces) {
    const Bytes& text = sampleText();
    const Bytes member = gzipOf(text);  // its trailer written by zlib
    const std::uint8_t* const trailer = member.data() + member.size() - gzipTrailerSize;
    for (const std::vector<std::size_t>& pieces :
         {std::vector<std::size_t>{text.size()}, {0, 1, 7, 4096, 0}, {65536, 3, 100000}}) {
        GzipDataCheck check;
        check.add(nullptr, 0);
        std::size_t added = 0;
        for (std::size_t turn = 0; added < text.size(); ++turn) {
            const std::size_t size = std::min(pieces[turn % pieces.size()], text.size() - added);
            check.add(text.data() + added, size);
            added += size;
        }
        EXPECT_NO_THROW(check.requireTrailerMatches(trailer)) << pieces.size() << " piece sizes";
        for (const std::size_t field : {std::size_t{0}, std::size_t{4}}) {  // CRC-32, ISIZE
            Bytes wrong(trailer, trailer + gzipTrailerSize);
            wrong[field + 1] ^= 0x40;
            EXPECT_THAT([&] { check.requireTrailerMatches(wrong.data()); },
                        ThrowsMessage<std::runtime_error>(StrEq(generalError)));
        }
    }
}

}  // namespace
