#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <sstream>

#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/disassemblerwpx.h"
#include "scratchdir.h"
#include "system/bytesink.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// A stream of entries behind the BGCode master header, each with the nibble the encoders give it.
Bytes streamOf(const char* entries) {
    Bytes stream = bgcodeMasterHeader();
    const Bytes body = hexBytes(entries);
    stream.insert(stream.end(), body.begin(), body.end());
    return withChecksumNibbles(stream);
}

std::string decodeEntry(const Bytes& entry, std::uint64_t* advancedBy = nullptr) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
    std::uint64_t position = 0;
    TextBuffer line;
    disassembler.interpretLine(entry, position, entry.size(), line);
    if (advancedBy != nullptr) *advancedBy = position;
    return std::string(line.view());
}

// Runs disassemble on a container image written to a scratch file.
struct Decoded {
    bool isContainer = false;
    std::string text;
    std::uint64_t lineCount = 0;
    std::string progressLines;
};

Decoded disassembleImage(const Bytes& image, const std::string& screenshotPath = "", bool planComplete = true) {
    ScratchDir dir;
    const std::string path = dir.write("in.wpx", image);
    std::ostringstream printed;
    ProgressHandler progress(printed);
    if (planComplete) {
        progress.addProgressRecipe("disasseling", 0, 80);
        progress.addProgressRecipe("saving", 80, 100);
    }
    const DisassemblerWPX disassembler(LoadingData(path, "", "", "", "", ""), progress);
    LineList lines;
    Decoded decoded;
    decoded.isContainer = disassembler.disassemble(lines, screenshotPath);
    decoded.text = std::string(lines.text());
    decoded.lineCount = lines.size();
    decoded.progressLines = printed.str();
    return decoded;
}

struct LineCase {
    const char* entry;
    std::string line;
};

void PrintTo(const LineCase& testCase, std::ostream* os) { *os << testCase.entry; }

class EntryDecoding : public testing::TestWithParam<LineCase> {};

TEST_P(EntryDecoding, GivesTheLine) {
    std::uint64_t advanced = 0;
    const Bytes entry = hexBytes(GetParam().entry);
    EXPECT_EQ(decodeEntry(entry, &advanced), GetParam().line);
    EXPECT_EQ(advanced, entry.size());
}

INSTANTIATE_TEST_SUITE_P(
    Entries, EntryDecoding,
    testing::Values(LineCase{"00 20 00 01 97 41 20 00 00 98 C0 20 00 00", "G1 X10.000000 Y-2.500000"},
                    LineCase{"C3 0F 00 05 00 4D 4F 56 45", "; move"}, LineCase{"C0 00 00 1C", "G28"},
                    LineCase{"C0 01 FF FF", "M65535"}, LineCase{"C0 02 00 01", "T1"}, LineCase{"C0 03 00 07", "D7"},
                    LineCase{"C0 0F 00 00", ";"},
                    // A tab, a second ';', a space, and stored bytes of 0xE0 and above.
                    LineCase{"C0 0F 00 05 E9 1B 00 E0 FF", std::string(";\t; \0\x1F", 6)},
                    // The letter indices 26 to 31 give the characters after 'Z'; high bits are not read.
                    LineCase{"C0 20 00 01 1A 3F 80 00 00 FF 3F 80 00 00", "G1 [1.000000 `1.000000"},
                    // Repeated letters in stored order; the checksum nibble and kind bits are ignored.
                    LineCase{"FF 20 00 00 97 3F 80 00 00 97 40 00 00 00", "G0 X1.000000 X2.000000"}));

TEST(EntryDecoding, CodesFourToFourteenAreNotCommands) {
    for (int code = 4; code <= 14; ++code) {
        const Bytes entry = {0xC0, static_cast<std::uint8_t>(code), 0x00, 0x01};
        EXPECT_THAT([&] { decodeEntry(entry); }, ThrowsMessage<std::out_of_range>(StrEq("map::at"))) << code;
    }
}

TEST(EntryDecoding, EntriesCutShortAreRefused) {
    for (const char* entry : {"C0 00", "C0 10 00 01 97 3F 80 00", "C0 0F 00 05 00 4D 4F", "C0 F0 00 01"}) {
        EXPECT_THAT([&] { decodeEntry(hexBytes(entry)); },
                    ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is truncated.")))
            << entry;
    }
}

TEST(Disassembler, PlainAndCompressedGiveTheSameLines) {
    const Bytes stream = streamOf("CC 20 00 01 97 41 28 00 00 98 C0 40 00 00 C0 00 00 1C C3 0F 00 03 00 48 49");
    for (bool compressed : {false, true}) {
        const Decoded decoded = disassembleImage(buildContainer(usualSections(stream, compressed)));
        EXPECT_TRUE(decoded.isContainer);
        EXPECT_EQ(decoded.text, "G1 X10.500000 Y-3.000000\nG28\n; hi\n");
        EXPECT_EQ(decoded.lineCount, 3u);
        // The first report counts the stream header read: 16 * 100 / 41 bytes = 39, scaled to 0..80.
        EXPECT_EQ(decoded.progressLines, "31%\n");
    }
}

TEST(Disassembler, ReportsBeforeEveryTenThousandthLine) {
    // 25000 G28 entries of 4 bytes: the reports come before lines 1, 10001 and 20001.
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < 25000; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    const Decoded decoded = disassembleImage(buildContainer(usualSections(stream, false)));
    // (16 + 40000) * 100 / 100016 = 40 and (16 + 80000) * 100 / 100016 = 80, scaled to 0..80.
    EXPECT_EQ(decoded.progressLines, "0%\n32%\n64%\n");
    EXPECT_EQ(decoded.lineCount, 25000u);
}

// The "disasseling" line, the stage running from 0 to 80, of a marked line
// at offset in a stream of streamLength bytes: its share of the stream, in
// whole percent, scaled in single precision.
std::string reportLine(std::uint64_t offset, std::uint64_t streamLength) {
    const auto percent = static_cast<float>(offset * 100 / streamLength);
    return std::to_string(static_cast<int>(percent * 80.0f / 100.0f)) + "%\n";
}

// The lines of every 10000th of markedLines entries of entrySize bytes, from the first, behind the stream's header.
std::string reportLines(std::uint64_t markedLines, std::uint64_t entrySize, std::uint64_t streamLength) {
    std::string lines;
    for (std::uint64_t line = 0; line < markedLines; line += 10000)
        lines += reportLine(16 + entrySize * line, streamLength);
    return lines;
}

// What checkContainer() reports and throws on a container in memory.
struct CheckedImage {
    std::string progressLines;
    std::string error;  // empty when the container checks
};

CheckedImage checkImage(const Bytes& image) {
    MemoryBytes container(image);
    std::ostringstream printed;
    ProgressHandler progress(printed);
    progress.addProgressRecipe("disasseling", 0, 80);
    progress.addProgressRecipe("saving", 80, 100);
    const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
    CheckedImage checked;
    try {
        EXPECT_TRUE(disassembler.checkContainer(container, ""));
    } catch (const std::exception& error) {
        checked.error = error.what();
    }
    checked.progressLines = printed.str();
    return checked;
}

Bytes repeatedG28(int count) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    return stream;
}

Bytes followedBy(Bytes bytes, const Bytes& after) {
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

// Four bytes of value, little-endian, as a gzip trailer stores a length.
Bytes littleEndianQuad(std::uint64_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

struct ReportCase {
    const char* title;
    TestSection section;
    std::string progressLines;
    std::string error;
};

TEST(Disassembler, ReportsAreThoseOfTheWholeStreamWhateverTheTrailerSays) {
    // 1200000 G28 entries of 4 bytes: 120 marked lines, the ith at offset
    // 16 + 40000 * i of 4800016 bytes. The first two are at 0%; the second,
    // at 40016, is known to be only once the walk has read 4001600 bytes.
    constexpr int lineCount = 1200000;
    const Bytes stream = repeatedG28(lineCount);
    const std::string reports = reportLines(lineCount, 4, stream.size());
    const Bytes member = gzipOf(stream);
    // Code 5 after line 599999: line 600000, a marked one, is reported before the error.
    const Bytes halves = repeatedG28(lineCount / 2);
    const Bytes withBadEntry =
        followedBy(followedBy(halves, hexBytes("C5 05 00 01")), Bytes(halves.begin() + 16, halves.end()));
    const std::string reportsToTheBadEntry = reportLines(lineCount / 2 + 1, 4, withBadEntry.size());
    const ReportCase cases[] = {
        {"plain", {"BGCODE", stream}, reports, ""},
        {"compressed", {"BGCODE.GZ", member}, reports, ""},
        // The last four bytes of the section are taken for the trailer's length field.
        {"compressed, bytes after the member declaring twice the length",
         {"BGCODE.GZ", followedBy(member, littleEndianQuad(2 * stream.size()))},
         reports,
         ""},
        {"compressed, bytes after the member declaring half the length",
         {"BGCODE.GZ", followedBy(member, littleEndianQuad(stream.size() / 2))},
         reports,
         ""},
        {"plain, a bad entry", {"BGCODE", withBadEntry}, reportsToTheBadEntry, "map::at"},
        {"compressed, a bad entry", {"BGCODE.GZ", gzipOf(withBadEntry)}, reportsToTheBadEntry, "map::at"},
    };
    for (const ReportCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        std::vector<TestSection> sections = usualSections({}, false);
        sections[5] = testCase.section;
        const CheckedImage checked = checkImage(buildContainer(sections));
        EXPECT_EQ(checked.error, testCase.error);
        EXPECT_EQ(checked.progressLines, testCase.progressLines);
    }
}

// G1 X Y E moves of 19 bytes, their coordinates drawn from seed, so that a
// member holding them is not much shorter than they are.
constexpr std::size_t variedMoveSize = 19;

Bytes streamOfVariedMoves(int count, std::uint32_t seed) {
    std::mt19937 random(seed);
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < count; ++i) {
        stream.insert(stream.end(), {0xC0, 0x30, 0x00, 0x01});  // G1, three arguments
        for (const std::uint8_t letter : {0x97, 0x98, 0x84}) {  // X, Y and E, each a float
            // Big-endian single precision of [32, 64): the exponent fixed, the fraction drawn.
            const std::uint32_t bits = 0x42000000u | (static_cast<std::uint32_t>(random()) & 0x7FFFFFu);
            stream.insert(stream.end(),
                          {letter, static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
                           static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)});
        }
    }
    return withChecksumNibbles(stream);
}

// A container in memory that counts the bytes read from it, which the walk
// reads on a thread of its own while the reports come on the calling one.
class CountedBytes final : public ContainerBytes {
public:
    explicit CountedBytes(const Bytes& image) : image(image) {}

    std::uint64_t size() const override { return image.size(); }
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        image.read(offset, out, count);
        readSoFar += count;
    }
    std::uint64_t bytesRead() const { return readSoFar; }

private:
    MemoryBytes image;
    std::atomic<std::uint64_t> readSoFar = 0;
};

// What decoding a plain container gives: its text, or the message it is refused with.
std::string textOrRefusal(const Bytes& image) {
    try {
        MemoryBytes bytes(image);
        std::ostringstream ignored;
        ProgressHandler progress(ignored);
        const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
        const std::optional<CheckedContainer> checked = disassembler.checkContainer(bytes, "");
        LineList lines;
        appendDecodedText(bytes, *checked, lines);
        return std::string(lines.text());
    } catch (const std::exception& error) {
        return std::string("refused: ") + error.what();
    }
}

TEST(Disassembler, EveryBitFlipOfTheStreamIsRefusedUnlessTheFormatCannotSeeIt) {
    // Every kind of entry: commands with and without arguments, negative and
    // fractional values, comments of every length class.
    const std::string job =
        "G28\nG1 X10.5 Y-3 E0.25 F1800\nM104 S200\nT1\nD7\nG92 E0\n;LAYER:0\n;\nM107\n"
        "G1 X-0.001 Y123.456 Z0.2\n; a longer comment, with punctuation: (x=1; y=2)\nM84 X0 Y0\n";
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    std::istringstream text(job);
    MemorySink sink;
    AssemblerWPX(progress).writeContainer(ContainerContent{}, text, sink, false);
    const Bytes image = sink.takeBytes();
    const std::uint64_t sectionStart = bigEndianAt(image, descriptorOffsetField(5), 8);
    const std::uint64_t sectionSize = bigEndianAt(image, descriptorSizeField(5), 8);
    const std::string original = textOrRefusal(image);
    ASSERT_EQ(original.find("refused"), std::string::npos) << original;

    // The nibble sees every change of one of a covered byte's low 4 bits: it
    // moves the sum by 1, 2, 4 or 8, which no multiple of 16 modulo 255
    // matches. Only a command entry's last byte goes uncovered.
    std::vector<bool> uncovered(sectionSize, false);
    const Bytes stream(image.begin() + static_cast<long>(sectionStart), image.end());
    for (std::size_t entry = 16; entry < sectionSize;) {
        const bool comment = (stream[entry + 1] & 0x0F) == 15;
        const std::size_t size =
            comment ? 4 + (std::size_t{stream[entry + 2]} << 8 | stream[entry + 3]) : 4 + 5 * (stream[entry + 1] >> 4);
        if (!comment) uncovered[entry + size - 1] = true;
        entry += size;
    }

    int refused = 0, unseen = 0, unchanged = 0;
    for (std::uint64_t at = sectionStart; at < sectionStart + sectionSize; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = image;
            flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
            const Bytes flippedStream(flipped.begin() + static_cast<long>(sectionStart),
                                      flipped.begin() + static_cast<long>(sectionStart + sectionSize));
            const std::string decoded = textOrRefusal(flipped);
            SCOPED_TRACE("bit " + std::to_string(bit) + " of stream byte " + std::to_string(at - sectionStart));
            if (decoded.starts_with("refused: ")) {
                ++refused;
                EXPECT_FALSE(followsTheFormat(flippedStream)) << decoded;
                EXPECT_THAT(decoded, testing::AnyOf("refused: Binary G-code data is damaged.",
                                                    "refused: Binary G-code data is truncated.", "refused: map::at"));
            } else {
                // Accepted: the stream is one the encoders could have written.
                EXPECT_TRUE(followsTheFormat(flippedStream)) << decoded;
                ++(decoded == original ? unchanged : unseen);
                EXPECT_TRUE(decoded == original || bit >= 4 || uncovered[at - sectionStart]);
            }
        }
    }
    // The rest are changes the format has no way to see, each a stream it allows.
    RecordProperty("refused", refused);
    RecordProperty("unseen", unseen);
    RecordProperty("unchanged", unchanged);
}

TEST(Disassembler, ReportsComeWhileTheSectionIsWalked) {
    SCOPED_TRACE("generator seed " + std::to_string(defaultGCodeSeed));
    // 400000 moves: 40 marked lines, the ith at offset 16 + 190000 * i.
    constexpr int lineCount = 400000;
    const Bytes stream = streamOfVariedMoves(lineCount, defaultGCodeSeed);
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        std::vector<TestSection> sections = usualSections({}, false);
        // Compressed at level 1, which takes a fraction of the time and shortens these moves as much.
        sections[5] = compressed ? TestSection{"BGCODE.GZ", gzipOf(stream, 1)} : TestSection{"BGCODE", stream};
        const Bytes image = buildContainer(sections);
        const std::uint64_t sectionStart = bigEndianAt(image, descriptorOffsetField(5), 8);
        const std::uint64_t sectionSize = bigEndianAt(image, descriptorSizeField(5), 8);
        CountedBytes container(image);
        std::vector<int> percentages;
        std::vector<std::uint64_t> readAtReport;
        ProgressHandler progress([&](int percent) {
            percentages.push_back(percent);
            readAtReport.push_back(container.bytesRead());
        });
        progress.addProgressRecipe("disasseling", 0, 80);
        progress.addProgressRecipe("saving", 80, 100);
        const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
        ASSERT_TRUE(disassembler.checkContainer(container, ""));
        const std::uint64_t readInAll = container.bytesRead();
        ASSERT_EQ(readAtReport.size(), 40u);

        // The first report comes before the walk has read half the section.
        EXPECT_LT(readAtReport.front(), sectionSize / 2);
        if (!compressed) {
            // Every report comes once a byte of its line is read, and before
            // the walk has read 4 MiB past it: the walk reads ahead of the
            // check by a few pieces of a few hundred KiB.
            for (std::size_t i = 0; i < readAtReport.size(); ++i) {
                const std::uint64_t lineOffset = 16 + variedMoveSize * 10000 * i;
                EXPECT_GT(readAtReport[i], lineOffset) << i;
                EXPECT_LT(readAtReport[i], sectionStart + lineOffset + (std::uint64_t{4} << 20)) << i;
            }
        } else {
            // Before the member has ended, only those at 0%.
            for (std::size_t i = 0; i < readAtReport.size(); ++i) {
                if (readAtReport[i] < readInAll) {
                    EXPECT_EQ(percentages[i], 0) << i;
                }
            }
        }
    }
}

TEST(Disassembler, FilesThatAreNotContainers) {
    Bytes version2 = buildContainer(usualSections(bgcodeMasterHeader(), false));
    version2[5] = 2;
    Bytes fiveSections = buildContainer(usualSections(bgcodeMasterHeader(), false));
    fiveSections[7] = 5;
    Bytes reservedByte = buildContainer(usualSections(bgcodeMasterHeader(), false));
    reservedByte[15] = 1;
    for (const Bytes& image : {Bytes{}, hexBytes("57 50 58 0A 00 01 00 06 00 00 00 00 00 00 00"), version2,
                               fiveSections, reservedByte, bytesOf("G28\nG1 X5\n")}) {
        EXPECT_FALSE(disassembleImage(image).isContainer)
            << toHex(Bytes(image.begin(), image.begin() + std::min<std::size_t>(16, image.size())));
    }
}

TEST(Disassembler, DescriptorWalk) {
    std::vector<TestSection> sections = usualSections(bgcodeMasterHeader(), false);
    sections[1].name = "PREVIEW800X600";    // appears twice: the later one counts
    sections[2].name = "ABCDEFGHIJKLMNOP";  // sixteen bytes, no terminator
    const Bytes image = buildContainer(sections);
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
    const DescriptorMap map = disassembler.getSectionsDescriptors(image);
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at("PREVIEW800X600"),
              AddressSize(bigEndianAt(image, descriptorOffsetField(4), 8), sections[4].content.size()));
    EXPECT_TRUE(map.count("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(map.at("METADATA"), AddressSize(208, 324));
}

TEST(Disassembler, CompressionTestTakesTheFirstBGCodeName) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);

    std::vector<TestSection> sections = usualSections(bgcodeMasterHeader(), true);
    sections[1].name = "BGCODE";
    EXPECT_FALSE(disassembler.getIsCompressed(buildContainer(sections)));

    sections = usualSections(bgcodeMasterHeader(), false);
    sections[5].name = "BGCODE.GX";
    const Bytes lookalike = buildContainer(sections);
    EXPECT_TRUE(disassembler.getIsCompressed(lookalike));
    // The compressed section is then looked for under its full name, which no descriptor has.
    EXPECT_THAT([&] { disassembleImage(lookalike); },
                ThrowsMessage<std::runtime_error>(StrEq("Couldn't find bgcode section.")));

    sections[5].name = "GCODE";
    EXPECT_THAT([&] { disassembleImage(buildContainer(sections)); },
                ThrowsMessage<std::runtime_error>(StrEq("Couldn't find bgcode section.")));
}

TEST(Disassembler, EmptyBGCodeSectionDecodesNothing) {
    for (const std::size_t field : {descriptorOffsetField(5), descriptorSizeField(5)}) {
        Bytes image = buildContainer(usualSections(streamOf("C0 00 00 1C"), false));
        putBigEndian(image, field, 0, 8);
        const Decoded decoded = disassembleImage(image);
        EXPECT_TRUE(decoded.isContainer);
        EXPECT_EQ(decoded.lineCount, 0u);
    }
}

TEST(Disassembler, SectionsPastTheEndAreTruncation) {
    const Bytes good = buildContainer(usualSections(streamOf("C0 00 00 1C"), false));
    const std::uint64_t bgcodeOffset = bigEndianAt(good, descriptorOffsetField(5), 8);
    const std::uint64_t bgcodeSize = bigEndianAt(good, descriptorSizeField(5), 8);

    std::vector<Bytes> damaged;
    damaged.emplace_back(good.begin(), good.begin() + 207);  // descriptor table cut
    damaged.emplace_back(good.begin(), good.end() - 1);      // last section cut
    Bytes hugeOffset = good;
    putBigEndian(hugeOffset, descriptorOffsetField(5), ~std::uint64_t{0}, 8);  // offset + size wraps
    damaged.push_back(hugeOffset);
    Bytes hugeSize = good;
    putBigEndian(hugeSize, descriptorSizeField(5), ~std::uint64_t{0} - bgcodeOffset + 1, 8);
    damaged.push_back(hugeSize);
    Bytes oneTooLong = good;
    putBigEndian(oneTooLong, descriptorSizeField(5), bgcodeSize + 1, 8);
    damaged.push_back(oneTooLong);

    for (const Bytes& image : damaged) {
        EXPECT_THAT([&] { disassembleImage(image); },
                    ThrowsMessage<std::runtime_error>(StrEq("Container file is truncated.")));
    }
}

TEST(Disassembler, EntryCutByTheSectionEnd) {
    Bytes image = buildContainer(usualSections(streamOf("C0 00 00 1C C9 10 00 01 97 3F 80 00 00"), false));
    putBigEndian(image, descriptorSizeField(5), bigEndianAt(image, descriptorSizeField(5), 8) - 1, 8);
    EXPECT_THAT([&] { disassembleImage(image); },
                ThrowsMessage<std::runtime_error>(StrEq("Binary G-code data is truncated.")));
}

TEST(Disassembler, ScreenshotIsTheBiggestPreview) {
    ScratchDir dir;
    const std::vector<TestSection> sections = usualSections(streamOf("C0 00 00 1C"), false);
    const Decoded decoded = disassembleImage(buildContainer(sections), dir.path("shot.png"));
    EXPECT_EQ(decoded.text, "G28\n");
    EXPECT_EQ(readBytes(dir.path("shot.png")), sections[4].content);
}

TEST(Disassembler, ScreenshotCases) {
    ScratchDir dir;
    std::vector<TestSection> sections = usualSections(streamOf("C0 00 00 1C"), false);

    sections[4].content.clear();  // empty preview: empty file
    disassembleImage(buildContainer(sections), dir.path("empty.png"));
    EXPECT_EQ(readFile(dir.path("empty.png")), "");

    sections[4].name = "PREVIEW";  // no such section: no file
    disassembleImage(buildContainer(sections), dir.path("none.png"));
    EXPECT_FALSE(fileExists(dir.path("none.png")));

    EXPECT_THAT(
        [&] { disassembleImage(buildContainer(usualSections(bgcodeMasterHeader(), false)), dir.path("no/dir.png")); },
        ThrowsMessage<std::runtime_error>(StrEq("Couldn't open stream to preview file.")));

    // A preview past the end is refused when extracted, and not looked at otherwise.
    Bytes image = buildContainer(usualSections(streamOf("C0 00 00 1C"), false));
    putBigEndian(image, descriptorSizeField(4), 1u << 30, 8);
    EXPECT_EQ(disassembleImage(image).text, "G28\n");
    EXPECT_THAT([&] { disassembleImage(image, dir.path("cut.png")); },
                ThrowsMessage<std::runtime_error>(StrEq("Container file is truncated.")));
    EXPECT_FALSE(fileExists(dir.path("cut.png")));
}

TEST(Disassembler, InflationMustReachTheEndOfTheMember) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < 4096 - 4; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});  // 16 KiB exactly
    ASSERT_EQ(stream.size() % 4096, 0u);
    const Bytes member = gzipOf(stream);

    std::vector<TestSection> sections = usualSections(stream, true);
    EXPECT_EQ(disassembleImage(buildContainer(sections)).lineCount, 4092u);

    sections[5].content = member;  // bytes after the member are ignored
    sections[5].content.insert(sections[5].content.end(), {0x1F, 0x8B, 0xFF, 0xFF});
    EXPECT_EQ(disassembleImage(buildContainer(sections)).lineCount, 4092u);

    for (std::size_t cut : {member.size() - 1, member.size() - 8, member.size() / 2, std::size_t{5}}) {
        sections[5].content.assign(member.begin(), member.begin() + static_cast<long>(cut));
        EXPECT_THAT([&] { disassembleImage(buildContainer(sections)); },
                    ThrowsMessage<std::runtime_error>(StrEq("Buffer error during gzip inflation.")))
            << cut;
    }

    Bytes badCrc = member;
    badCrc[badCrc.size() - 8] ^= 0x01;
    Bytes notGzip = stream;  // a plain stream where a gzip member belongs
    for (const Bytes& content : {badCrc, notGzip}) {
        sections[5].content = content;
        EXPECT_THAT([&] { disassembleImage(buildContainer(sections)); },
                    ThrowsMessage<std::runtime_error>(StrEq("General error during gzip inflation.")));
    }
}

TEST(Disassembler, CompressedWalkMatchesThePlainOneAcrossItsWindow) {
    // Several MiB of entries, long comments among them, so entries straddle the pieces the stream is read in.
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < 60000; ++i) {
        const Bytes move = hexBytes("C0 30 00 01 97 42 EA 08 31 98 42 EF 74 BC 84 3D 0D 64 D8");
        stream.insert(stream.end(), move.begin(), move.end());
        if (i % 997 == 0) {
            const std::uint16_t length = i % 2 == 0 ? 65535 : static_cast<std::uint16_t>(i);
            stream.insert(stream.end(), {0xC0, 0x0F, static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xFF)});
            stream.insert(stream.end(), length, static_cast<std::uint8_t>('a' - 0x20));
        }
    }
    stream = withChecksumNibbles(stream);
    ASSERT_GT(stream.size(), 3u << 20);
    const Decoded plain = disassembleImage(buildContainer(usualSections(stream, false)));
    const Decoded compressed = disassembleImage(buildContainer(usualSections(stream, true)));
    EXPECT_EQ(compressed.lineCount, 60000u + 61);
    EXPECT_EQ(compressed.text, plain.text);
    EXPECT_EQ(compressed.progressLines, plain.progressLines);
    EXPECT_EQ(std::count(plain.progressLines.begin(), plain.progressLines.end(), '\n'), 7);

    // Bytes after the member, the last four of them a length (little-endian,
    // as a gzip trailer stores it) that is not the stream's: the
    // percentages still refer to the inflated length.
    std::vector<TestSection> sections = usualSections(stream, true);
    const std::uint64_t wrongLength = 2 * stream.size();
    for (int i = 0; i < 4; ++i) sections[5].content.push_back(static_cast<std::uint8_t>(wrongLength >> (8 * i)));
    const Decoded trailed = disassembleImage(buildContainer(sections));
    EXPECT_EQ(trailed.text, plain.text);
    EXPECT_EQ(trailed.progressLines, plain.progressLines);
}

TEST(Disassembler, DamageInTheMemberOutranksABadEntry) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < 30000; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    stream.insert(stream.end(), {0xC5, 0x05, 0x00, 0x01});  // code 5: no command letter
    for (int i = 0; i < 300000; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    std::vector<TestSection> sections = usualSections(stream, true);

    // Intact member: the entry's error.
    const Bytes image = buildContainer(sections);
    EXPECT_THAT([&] { disassembleImage(image); }, ThrowsMessage<std::out_of_range>(StrEq("map::at")));

    Bytes& member = sections[5].content;
    member[member.size() - 6] ^= 0xFF;  // the CRC-32 no longer matches
    EXPECT_THAT([&] { disassembleImage(buildContainer(sections)); },
                ThrowsMessage<std::runtime_error>(StrEq("General error during gzip inflation.")));
}

TEST(Disassembler, MissingInputFile) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX disassembler(LoadingData("/nonexistent/in.wpx", "", "", "", "", ""), progress);
    LineList lines;
    EXPECT_THAT([&] { disassembler.disassemble(lines, ""); },
                ThrowsMessage<std::invalid_argument>(StrEq("Couldn't open binary file source.")));
}

}  // namespace
