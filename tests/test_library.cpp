// The installed library against the program: every function must give the
// bytes, the text, the progress and the message that the built program gives
// for the same input.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wpxconv/wpxconv.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bytes.h"
#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// WPX_SOURCE_DIR is a string literal joined to "/examples/" at compile time. The closing slash
// lets a file name be appended directly. This must stay above examplePreviewPaths, whose
// initializer reads it: constants of one source file are initialized in the order they are
// written.
const std::string examples = WPX_SOURCE_DIR "/examples/";
const std::array<std::string, 4> examplePreviewPaths = {examples + "p64x48.png", examples + "p220x165.png",
                                                        examples + "p640x480.png", examples + "p800x600.png"};

// The title serves only as trace text. For generated jobs it holds the seed, so that a failing job
// can be generated again.
struct JobText {
    std::string title;
    std::string gcode;
};

// The example job and two seeded generated ones.
const std::vector<JobText>& jobTexts() {
    // Built on the first call and then shared by the tests that loop over the jobs, so the file is
    // read and the jobs are generated once per process.
    static const std::vector<JobText> texts = {
        {"example job", readFile(examples + "job.gcode")},
        {"generator seed " + std::to_string(defaultGCodeSeed), generateGCodeJob(150000)},
        {"generator seed " + std::to_string(defaultGCodeSeed + 1), generateGCodeJob(150000, defaultGCodeSeed + 1)},
    };
    return texts;
}

// Held in the order of examplePreviewPaths, so index i here is the image the program received as
// preview i, and index 3 is the biggest one, 800x600.
const std::array<Bytes, 4>& examplePreviews() {
    static const std::array<Bytes, 4> previews = {readBytes(examplePreviewPaths[0]), readBytes(examplePreviewPaths[1]),
                                                  readBytes(examplePreviewPaths[2]), readBytes(examplePreviewPaths[3])};
    return previews;
}

// Callers pass examplePreviews(), whose static storage outlives any call made with the result, so
// the result may refer to these bytes without owning them.
wpxconv::PreviewBytes previewSpans(const std::array<Bytes, 4>& previews) {
    return {previews[0], previews[1], previews[2], previews[3]};
}

// The file the program writes at output when run with arguments; the run must succeed.
Bytes programOutput(const std::vector<std::string>& arguments, const std::string& output) {
    // A failed run is recorded but does not stop the caller: the ASSERT macros need a function
    // returning void. The output is then still read, and the comparison in the test is likely to
    // fail as well.
    const ProgramRun run = runWpxconv(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return readBytes(output);
}

// The output path comes before the inputs, and the previews come last, in their fixed order. The
// previews are the example images in every case; only the G-code, the metadata and the compression
// vary.
std::vector<std::string> containerArguments(const std::string& output, const std::string& gcode,
                                            const std::string& metadata, bool compress) {
    std::vector<std::string> words = {"-m", "wpx"};
    if (compress) words.push_back("-c");
    words.insert(words.end(), {output, gcode, metadata});
    words.insert(words.end(), examplePreviewPaths.begin(), examplePreviewPaths.end());
    return words;
}

// The program's container of a G-code file, with the example metadata and previews.
Bytes programContainer(const ScratchDir& dir, const std::string& gcode, bool compress) {
    // The two names keep a plain and a compressed container of one test apart in the same
    // directory.
    const std::string output = dir.path(compress ? "program.compressed.wpx" : "program.wpx");
    return programOutput(containerArguments(output, gcode, examples + "job.meta", compress), output);
}

// The program decodes only containers in this mode, so the bytes are first written to a file. Both
// file names are fixed: a second call with the same directory overwrites the files of the first,
// which is harmless because the text is returned by value.
std::string programText(const ScratchDir& dir, const Bytes& container) {
    const std::string output = dir.path("program.gcode");
    const Bytes text = programOutput({"-m", "gcode", output, dir.write("decoded.wpx", container)}, output);
    return std::string(text.begin(), text.end());
}

// Feeds whole in pieces of pieceSize, the last one shorter.
template <typename Piece, typename Feed>
void feedInPieces(const Piece& whole, std::size_t pieceSize, Feed feed) {
    // With 10 elements and pieces of 4 this feeds 0 to 4, 4 to 8 and 8 to 10. An empty whole feeds
    // nothing at all. The piece size must not be zero, or start would never advance.
    for (std::size_t start = 0; start < whole.size(); start += pieceSize) {
        // Each piece is a temporary copy that is gone after the call, so a converter that kept a
        // pointer into an earlier piece instead of its content would not get through these tests
        // by luck of a shared buffer.
        feed(Piece(whole.begin() + static_cast<long>(start),
                   whole.begin() + static_cast<long>(std::min(whole.size(), start + pieceSize))));
    }
}

// One byte puts a boundary inside every item longer than a byte. 4093 is prime, so its boundaries
// drift against blocks whose size is a power of two. An input of up to 1048576 bytes arrives in
// one piece with the last size.
const std::size_t pieceSizes[] = {1, 4093, std::size_t{1} << 20};

// The calling thread alone, two threads, and every usable core: the same bytes.
const unsigned threadCounts[] = {1, 2, 0};

TEST(LibraryConversions, EncodeWritesWhatBGCodeModeWrites) {
    for (const JobText& job : jobTexts()) {
        SCOPED_TRACE(job.title);
        ScratchDir dir;
        const std::string output = dir.path("program.bgcode");
        const Bytes expected = programOutput({"-m", "bgcode", output, dir.write("job.gcode", job.gcode)}, output);
        for (const unsigned threads : threadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            EXPECT_TRUE(wpxconv::encode(job.gcode, {threads, {}}) == expected);

            for (const std::size_t pieceSize : pieceSizes) {
                SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
                Bytes streamed;
                wpxconv::Encoder encoder(
                    [&](std::span<const std::uint8_t> piece) {
                        streamed.insert(streamed.end(), piece.begin(), piece.end());
                    },
                    {threads, {}});
                feedInPieces(job.gcode, pieceSize, [&](const std::string& piece) { encoder.feed(piece); });
                encoder.finish();
                EXPECT_TRUE(streamed == expected);
            }
        }
    }
}

TEST(LibraryConversions, DecodeWritesWhatGCodeModeWrites) {
    for (const JobText& job : jobTexts()) {
        SCOPED_TRACE(job.title);
        ScratchDir dir;
        const std::string gcode = dir.write("job.gcode", job.gcode);
        const std::string expected = programText(dir, programContainer(dir, gcode, false));
        const Bytes stream = programOutput({"-m", "bgcode", dir.path("job.bgcode"), gcode}, dir.path("job.bgcode"));
        for (const unsigned threads : threadCounts) EXPECT_TRUE(wpxconv::decode(stream, {threads, {}}) == expected);

        for (const std::size_t pieceSize : pieceSizes) {
            SCOPED_TRACE("pieces of " + std::to_string(pieceSize));
            std::string streamed;
            wpxconv::Decoder decoder([&](std::string_view piece) { streamed.append(piece); });
            feedInPieces(stream, pieceSize, [&](const Bytes& piece) { decoder.feed(piece); });
            decoder.finish();
            EXPECT_TRUE(streamed == expected);
        }
    }
}

TEST(LibraryConversions, PackWritesWhatWpxModeWritesAndUnpackReadsIt) {
    const std::string metadata = readFile(examples + "job.meta");
    for (const JobText& job : jobTexts()) {
        SCOPED_TRACE(job.title);
        ScratchDir dir;
        const std::string gcode = dir.write("job.gcode", job.gcode);
        for (const bool compress : {false, true}) {
            SCOPED_TRACE(compress ? "compressed" : "plain");
            const Bytes expected = programContainer(dir, gcode, compress);
            const std::string text = programText(dir, expected);
            for (const unsigned threads : threadCounts) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const wpxconv::Settings settings{threads, {}};
                EXPECT_TRUE(wpxconv::pack(job.gcode, metadata, previewSpans(examplePreviews()), compress, settings) ==
                            expected);
                EXPECT_TRUE(wpxconv::unpack(expected).gcode(settings) == text);
            }

            const wpxconv::Container container = wpxconv::unpack(expected);
            EXPECT_EQ(container.compressed(), compress);
            for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(container.previews()[i] == examplePreviews()[i]) << i;
            // A copy holds all of it, on its own.
            wpxconv::Container copy = container;
            copy = wpxconv::unpack(buildContainer(usualSections(bgcodeMasterHeader(), false)));
            copy = container;
            EXPECT_EQ(copy.metadata(), container.metadata());
            EXPECT_TRUE(copy.previews() == container.previews());
            EXPECT_TRUE(copy.gcode() == text);
            // What it held has gone with a move: nothing of it is there to read.
            const wpxconv::Container moved = std::move(copy);
            EXPECT_TRUE(moved.previews() == container.previews());
            EXPECT_THROW(copy.compressed(), std::logic_error);
            EXPECT_THROW(copy.gcode(), std::logic_error);
            EXPECT_THROW(wpxconv::Container{copy}, std::logic_error);
            copy = container;
            EXPECT_EQ(copy.compressed(), compress);
        }
    }
}

// More threads than cores is as many as the cores: no pool of that many.
TEST(LibraryConversions, ACountOfThreadsBeyondTheCoresTakesTheCores) {
    const std::string& text = jobTexts()[1].gcode;
    const wpxconv::Settings most{std::numeric_limits<unsigned>::max(), {}};
    const Bytes stream = wpxconv::encode(text);
    EXPECT_TRUE(wpxconv::encode(text, most) == stream);
    EXPECT_EQ(wpxconv::decode(stream, most), wpxconv::decode(stream));
    const Bytes container = wpxconv::pack(text, readFile(examples + "job.meta"), previewSpans(examplePreviews()), true);
    EXPECT_TRUE(wpxconv::pack(text, readFile(examples + "job.meta"), previewSpans(examplePreviews()), true, most) ==
                container);
    EXPECT_EQ(wpxconv::unpack(container).gcode(most), wpxconv::decode(stream));
}

using Values = std::array<wpxconv::MetadataValue, wpxconv::metadataValueCount>;

// The type of each literal in values matters as much as its number: 20 stands for an integer
// field, 12.5f for a float field and "PLA" for a text field.
struct MetadataCase {
    const char* title;
    std::string text;
    Values values;
};

// Each value read back by its field's type (integer, float, text cut to 32 bytes), as the record defines them.
TEST(LibraryConversions, UnpackReadsTheMetadataValuesByTheirFieldTypes) {
    // The first 32 of these 40 characters end at the letter v. In the second case value 3 is given
    // with all 40 and comes back with 32, while value 4 is given with exactly 32 and comes back
    // whole, so the cut takes nothing from a text that just fits.
    const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    const std::string thirtyTwo = forty.substr(0, 32);
    const MetadataCase cases[] = {
        {"the example job",
         readFile(examples + "job.meta"),
         {1, 20, "PLA", "Generic PLA", "Example cube", 215, "Bowden 0.4", "example-printer", 3600, 120, "0.4 mm",
          "0.2 mm", 12.5f, 60, "2026-12-21", "examples", 1.24f, 1}},
        {"limits, empty values and long texts",
         "-1;;alpha;" + forty + ";" + thirtyTwo + ";2147483647;d;;12abc;-2147483648;zeta;eta;;60;theta;iota;-2.5;70",
         {-1, 0, "alpha", thirtyTwo, thirtyTwo, std::numeric_limits<std::int32_t>::max(), "d", "", 12,
          std::numeric_limits<std::int32_t>::min(), "zeta", "eta", 0.0f, 60, "theta", "iota", -2.5f, 70}},
    };
    // In the second case the empty values 1 and 12 read as 0 and 0.0f, the empty value 7 stays an
    // empty text, and "12abc" as value 8 reads as 12 because the number ends at the first
    // character that is no digit.
    for (const MetadataCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir dir;
        const std::string output = dir.path("job.wpx");
        std::vector<std::string> arguments =
            containerArguments(output, dir.write("job.gcode", "G28\n"), dir.write("job.meta", testCase.text), false);
        // The program writes the record and the library reads it back, so this holds the reader to
        // the program's layout. The G-code is a single line because only the metadata is looked
        // at.
        EXPECT_EQ(wpxconv::unpack(programOutput(arguments, output)).metadata(), testCase.values);
    }
}

TEST(LibraryConversions, AShortOrMissingMetadataRecordReadsAsZeros) {
    std::vector<TestSection> sections = usualSections(bgcodeMasterHeader(), false);
    // Value 1, and the first two bytes of value 2.
    sections[0].content = hexBytes("FF FF FF FE 00 01");
    // Filling with the integer 0 settles the integer fields: 0, 1, 5, 8, 9, 13 and 17. The text
    // and float positions are then overwritten, since an absent value still has its field's type
    // and reads as an empty text or 0.0f.
    Values expected;
    expected.fill(0);
    for (const std::size_t text : {2, 3, 4, 6, 7, 10, 11, 14, 15}) expected[text] = "";
    for (const std::size_t floating : {12, 16}) expected[floating] = 0.0f;
    expected[0] = -2;
    expected[1] = 0x00010000;
    EXPECT_EQ(wpxconv::unpack(buildContainer(sections)).metadata(), expected);

    // The six bytes are still in the container under another name. That values 0 and 1 now read as
    // zero shows that the record is found by its name and not by its position.
    sections[0].name = "NOMETADATA";
    expected[0] = 0;
    expected[1] = 0;
    EXPECT_EQ(wpxconv::unpack(buildContainer(sections)).metadata(), expected);
}

TEST(LibraryConversions, EmptyInputs) {
    // An empty stream is accepted although it lacks even the master header, and gives an empty
    // text.
    EXPECT_EQ(wpxconv::decode({}), "");
    std::string text = "kept";
    wpxconv::Decoder decoder([&](std::string_view piece) { text.append(piece); });
    // Finishing without any input is no error, and the sink must add nothing to the text it
    // already holds.
    decoder.finish();
    EXPECT_EQ(text, "kept");
    // A container without lines: the stream is its master header alone.
    const wpxconv::Container container = wpxconv::unpack(buildContainer(usualSections(bgcodeMasterHeader(), true)));
    EXPECT_TRUE(container.compressed());
    EXPECT_EQ(container.gcode(), "");
    // The line end and the control byte in this preview must come back unchanged: previews are
    // handed over as plain bytes.
    EXPECT_EQ(container.previews()[3], bytesOf("the biggest preview\r\n\x01"));
}

// The message of a failed run, without its line end.
std::string programFailure(const std::vector<std::string>& arguments) {
    // The program reports a failure by status 255 and one line on its error output. If that output
    // is empty, size() - 1 wraps round to the largest value and substr() returns an empty string,
    // so the test reports a failed expectation instead of an exception.
    const ProgramRun run = runWpxconv(arguments);
    EXPECT_EQ(run.status, 255);
    EXPECT_TRUE(!run.err.empty() && run.err.back() == '\n');
    return run.err.substr(0, run.err.size() - 1);
}

using wpxconv::Errc;

// Checks that call fails with the library's error of that code, message and line.
void expectFailure(const std::function<void()>& call, Errc code, const std::string& message, std::uint64_t line = 0) {
    try {
        call();
        ADD_FAILURE() << "no error, where \"" << message << "\" was due";
    } catch (const wpxconv::Error& error) {
        EXPECT_EQ(error.what(), message);
        EXPECT_EQ(static_cast<int>(error.code()), static_cast<int>(code)) << message;
        EXPECT_EQ(error.line(), line) << message;
    }
}

struct TextFailure {
    const char* title;
    std::string text;
    Errc code;
    std::string message;
    std::uint64_t line = 0;
};

// Settings whose callback takes each percentage and goes on.
wpxconv::Settings reportingTo(std::vector<int>& reported, unsigned threads = 0) {
    return {threads, [&reported](int percent) {
                reported.push_back(percent);
                return true;
            }};
}

TEST(LibraryFailures, AnUnstorableLineFailsEncodeAndPackAsInTheProgram) {
    const std::string prefix = "Error occured during processing file. ";
    const TextFailure cases[] = {
        {"bare axis letters", "G28\nM84 X Y E\n", Errc::lineNotStorable, prefix + "Bad sign in g-code detected.", 2},
        {"display text", "M117 Printing...\n", Errc::lineNotStorable, prefix + "stof", 1},
        {"a number out of range", "\n\nG1 X1e39\n", Errc::lineNotStorable, "stof", 3},
        {"a macro", "G28\nprint_start EXTRUDER=215\n", Errc::lineNotStorable, "map::at", 2},
        {"a comment too long", "G28\n;" + std::string(65536, 'c') + "\n", Errc::commentTooLong,
         prefix + "Comment is too long.", 2},
        {"a line too long", "G28\nG1" + std::string(1 << 20, ' ') + "\n", Errc::lineTooLong,
         prefix + "Line is too long.", 2},
        {"after many lines, encoded on workers", generateGCodeJob(3 << 20) + "M84 X Y E\n", Errc::lineNotStorable,
         prefix + "Bad sign in g-code detected.", 0},
    };
    const std::string metadata = readFile(examples + "job.meta");
    for (const TextFailure& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir dir;
        const std::string gcode = dir.write("job.gcode", testCase.text);
        ASSERT_EQ(programFailure({"-m", "bgcode", dir.path("job.bgcode"), gcode}), testCase.message);
        ASSERT_EQ(programFailure(containerArguments(dir.path("job.wpx"), gcode, examples + "job.meta", true)),
                  testCase.message);
        // The failing line is the last one: one after the line feeds before it.
        const std::uint64_t line =
            testCase.line > 0
                ? testCase.line
                : static_cast<std::uint64_t>(std::count(testCase.text.begin(), testCase.text.end(), '\n'));

        for (const unsigned threads : {1u, 2u, 0u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const wpxconv::Settings settings{threads, {}};
            expectFailure([&] { wpxconv::encode(testCase.text, settings); }, testCase.code, testCase.message, line);
            expectFailure(
                [&] { wpxconv::pack(testCase.text, metadata, previewSpans(examplePreviews()), true, settings); },
                testCase.code, testCase.message, line);
            wpxconv::Encoder encoder([](std::span<const std::uint8_t>) {}, settings);
            expectFailure(
                [&] {
                    feedInPieces(testCase.text, 4093, [&](const std::string& piece) { encoder.feed(piece); });
                    encoder.finish();
                },
                testCase.code, testCase.message, line);
            // The program stops at the first error: so does the encoder.
            EXPECT_THROW(encoder.feed("G28\n"), std::logic_error);
        }
    }
}

TEST(LibraryFailures, BadMetadataFailsPackAsInTheProgram) {
    const std::string tail = ";alpha;beta;gamma;30;delta;epsilon;40;50;zeta;eta;1.5;60;theta;iota;2.5;70";
    const TextFailure cases[] = {
        {"no values", "", Errc::badMetadata, "Bad number of arguments for metadata."},
        {"17 values", "20" + tail, Errc::badMetadata, "Bad number of arguments for metadata."},
        {"an integer without digits", "abc;20" + tail, Errc::badMetadata, "stoi"},
        {"an integer out of range", "99999999999;20" + tail, Errc::badMetadata, "stoi"},
        {"a float without a number", "10;20;alpha;beta;gamma;30;delta;epsilon;40;50;zeta;eta;x;60;theta;iota;2.5;70",
         Errc::badMetadata, "stof"},
        {"longer than any metadata", std::string((1 << 20) + 1, ';'), Errc::badMetadata, "Metadata file is too long."},
    };
    for (const TextFailure& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir dir;
        ASSERT_EQ(programFailure(containerArguments(dir.path("job.wpx"), dir.write("job.gcode", "G28\n"),
                                                    dir.write("job.meta", testCase.text), false)),
                  testCase.message);
        // Before the G-code is read: its bad line is never reached.
        expectFailure([&] { wpxconv::pack("M84 X Y E\n", testCase.text, previewSpans(examplePreviews()), false); },
                      testCase.code, testCase.message);
    }
}

struct ContainerFailure {
    const char* title;
    Bytes container;
    bool extractsScreenshot;  // whether the program needs -e to read the failing section
    bool failsOnUnpack;       // or else on gcode(): the stream is decoded there
    Errc code;
    std::string message;
};

// Section 5 is the stream. Its name decides how it is read, so the caller has to pass matching
// bytes: plain ones for "BGCODE", a gzip member for "BGCODE.GZ". The empty stream given to
// usualSections() is only a filler that is replaced here.
std::vector<TestSection> withBGCodeSection(const std::string& name, const Bytes& section) {
    std::vector<TestSection> sections = usualSections({}, false);
    sections[5] = {name, section};
    return sections;
}

TEST(LibraryFailures, ADamagedContainerFailsUnpackOrDecodingAsInTheProgram) {
    ScratchDir dir;
    const Bytes good = programOutput(
        {"-m", "bgcode", dir.path("job.bgcode"), dir.write("job.gcode", jobTexts()[0].gcode)}, dir.path("job.bgcode"));
    Bytes cutEntry = good;  // the last entry loses two bytes of its argument
    cutEntry.insert(cutEntry.end(), {0xC0, 0x10, 0x00, 0x01, 0x97, 0x3F, 0x80});
    Bytes code5 = good;  // command code 5 names no letter
    code5.insert(code5.end(), {0xC5, 0x05, 0x00, 0x01});
    Bytes badNibble = good;  // G28 sums to a nibble of 0: 0xFF and C0 00 00 make 0x1BF, 0xC0 modulo 255
    badNibble.insert(badNibble.end(), {0xC1, 0x00, 0x00, 0x1C});
    const Bytes member = gzipOf(good);
    Bytes badCrc = member;  // the trailer's CRC-32 sits before its 4-byte length
    badCrc[badCrc.size() - 6] ^= 0x01;

    Bytes cutTable = buildContainer(usualSections(good, false));
    cutTable.resize(100);
    Bytes sectionPastTheEnd = buildContainer(usualSections(good, false));
    sectionPastTheEnd.pop_back();
    Bytes previewPastTheEnd = buildContainer(usualSections(good, false));
    putBigEndian(previewPastTheEnd, descriptorSizeField(4), previewPastTheEnd.size(), 8);
    std::vector<TestSection> renamed = usualSections(good, true);
    renamed[5].name = "BGCODE.G[";  // still reads as compressed, but names no section

    const std::string notAContainer = "Specified file doesn't contain WPX file header.";
    const std::string truncated = "Container file is truncated.";
    const ContainerFailure cases[] = {
        {"empty file", {}, false, true, Errc::notAContainer, notAContainer},
        {"G-code text", bytesOf("G28\nG1 X5 Y5\nM84\n"), false, true, Errc::notAContainer, notAContainer},
        {"table cut short", cutTable, false, true, Errc::truncatedContainer, truncated},
        {"BGCode section past the end", sectionPastTheEnd, false, true, Errc::truncatedContainer, truncated},
        {"biggest preview past the end", previewPastTheEnd, true, true, Errc::truncatedContainer, truncated},
        {"no BGCode section", buildContainer(renamed), false, true, Errc::missingSection,
         "Couldn't find bgcode section."},
        {"entry cut by the end", buildContainer(withBGCodeSection("BGCODE", cutEntry)), false, false,
         Errc::truncatedStream, "Binary G-code data is truncated."},
        {"command code 5", buildContainer(withBGCodeSection("BGCODE", code5)), false, false, Errc::damagedStream,
         "map::at"},
        {"compressed, code 5", buildContainer(withBGCodeSection("BGCODE.GZ", gzipOf(code5))), false, false,
         Errc::damagedStream, "map::at"},
        {"a wrong nibble", buildContainer(withBGCodeSection("BGCODE", badNibble)), false, false, Errc::damagedStream,
         "Binary G-code data is damaged."},
        {"compressed, a wrong nibble", buildContainer(withBGCodeSection("BGCODE.GZ", gzipOf(badNibble))), false, false,
         Errc::damagedStream, "Binary G-code data is damaged."},
        {"compressed, damaged CRC-32", buildContainer(withBGCodeSection("BGCODE.GZ", badCrc)), false, false,
         Errc::damagedMember, "General error during gzip inflation."},
        {"compressed, member cut short",
         buildContainer(withBGCodeSection("BGCODE.GZ", Bytes(member.begin(), member.end() - 1))), false, false,
         Errc::damagedMember, "Buffer error during gzip inflation."},
    };
    for (const ContainerFailure& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        std::vector<std::string> arguments = {"-m", "gcode", dir.path("out.gcode"),
                                              dir.write("damaged.wpx", testCase.container)};
        if (testCase.extractsScreenshot) arguments.insert(arguments.end(), {"-e", dir.path("shot.png")});
        ASSERT_EQ(programFailure(arguments), testCase.message);

        const std::span<const std::uint8_t> container = testCase.container;
        if (testCase.failsOnUnpack) {
            expectFailure([&] { wpxconv::unpack(container); }, testCase.code, testCase.message);
        } else {
            const wpxconv::Container unpacked = wpxconv::unpack(container);
            expectFailure([&] { unpacked.gcode(); }, testCase.code, testCase.message);
        }
    }
    // The same streams on their own.
    expectFailure([&] { wpxconv::decode(cutEntry); }, Errc::truncatedStream, "Binary G-code data is truncated.");
    expectFailure([&] { wpxconv::decode(code5); }, Errc::damagedStream, "map::at");
    expectFailure([&] { wpxconv::decode(badNibble); }, Errc::damagedStream, "Binary G-code data is damaged.");
}

// The text of the entries before the fault reaches the sink before the error.
TEST(LibraryFailures, TheStreamingDecoderFailsWhereTheStreamDoes) {
    // G28, sound: 0xFF and C0 00 00 sum to 0x1BF, 0xC0 modulo 255, a nibble of 0.
    Bytes soundStart = bgcodeMasterHeader();
    soundStart.insert(soundStart.end(), {0xC0, 0x00, 0x00, 0x1C});
    Bytes cutEntry = soundStart;
    cutEntry.insert(cutEntry.end(), {0xC0, 0x10, 0x00, 0x01, 0x97, 0x3F, 0x80});
    Bytes code5 = soundStart;
    code5.insert(code5.end(), {0xC5, 0x05, 0x00, 0x01});
    // G28 again with a nibble of 1.
    Bytes badNibble = soundStart;
    badNibble.insert(badNibble.end(), {0xC1, 0x00, 0x00, 0x1C});

    std::string text;
    wpxconv::Decoder cut([&](std::string_view piece) { text.append(piece); });
    cut.feed(cutEntry);
    expectFailure([&] { cut.finish(); }, Errc::truncatedStream, "Binary G-code data is truncated.");
    EXPECT_EQ(text, "G28\n");

    text.clear();
    wpxconv::Decoder bad([&](std::string_view piece) { text.append(piece); });
    expectFailure([&] { bad.feed(code5); }, Errc::damagedStream, "map::at");
    EXPECT_EQ(text, "G28\n");
    EXPECT_THROW(bad.finish(), std::logic_error);

    // Fed a byte at a time.
    text.clear();
    wpxconv::Decoder damaged([&](std::string_view piece) { text.append(piece); });
    expectFailure(
        [&] {
            for (const std::uint8_t byte : badNibble) damaged.feed(std::span<const std::uint8_t>(&byte, 1));
        },
        Errc::damagedStream, "Binary G-code data is damaged.");
    EXPECT_EQ(text, "G28\n");
}

// One conversion as the program runs it and as convert() runs it, each in a
// scratch directory of its own holding the same files.
struct ConvertCase {
    const char* title;
    wpxconv::Mode mode;
    bool compress;
    bool extractsScreenshot;
    std::string gcode;         // the input of wpx and bgcode runs; gcode runs decode its container
    std::string metadata;      // of wpx runs
    std::size_t previewCount;  // of wpx runs
};

// There is no default branch, so compilers that check switches over enums can point out a mode
// added later without a name. The final return only serves values outside the enum.
const char* modeName(wpxconv::Mode mode) {
    switch (mode) {
        case wpxconv::Mode::wpx:
            return "wpx";
        case wpxconv::Mode::bgcode:
            return "bgcode";
        case wpxconv::Mode::gcode:
            return "gcode";
    }
    return "";
}

// The case's input files in dir, and the job on them; the output holds "kept" beforehand.
wpxconv::Job prepareJob(const ConvertCase& testCase, const ScratchDir& dir) {
    wpxconv::Job job;
    job.mode = testCase.mode;
    job.compress = testCase.compress;
    // The old content lets a test tell three outcomes apart: still "kept" when the output was not
    // opened, empty when it was opened and the run stopped, and new content after success.
    job.output = dir.write("out", "kept");
    job.input = dir.write("job.gcode", testCase.gcode);
    if (testCase.mode == wpxconv::Mode::gcode) {
        // Here job.input is still the G-code file, from which the program makes the container.
        // Only afterwards is it pointed at that container, so these two steps cannot be swapped.
        const Bytes container = programContainer(dir, job.input, testCase.compress);
        job.input = dir.write("job.wpx", container);
        job.screenshot = testCase.extractsScreenshot ? dir.path("shot.png") : "";
    }
    if (testCase.mode == wpxconv::Mode::wpx) {
        job.metadata = dir.write("job.meta", testCase.metadata);
        // Slots beyond the count stay empty, and argumentsOf() leaves empty ones out. A count of 3
        // thus gives the program one argument too few and the library a job with an empty last
        // path.
        for (std::size_t i = 0; i < testCase.previewCount; ++i) job.previews[i] = examplePreviewPaths[i];
    }
    return job;
}

// Gives the program the same job that convert() receives, with its options before the paths. The
// compression switch is passed on in every mode, even when decoding. The metadata and the previews
// are added for wpx runs only.
std::vector<std::string> argumentsOf(const wpxconv::Job& job) {
    std::vector<std::string> words = {"-m", modeName(job.mode)};
    if (job.compress) words.push_back("-c");
    if (!job.screenshot.empty()) words.insert(words.end(), {"-e", job.screenshot});
    words.insert(words.end(), {job.output, job.input});
    if (job.mode == wpxconv::Mode::wpx) {
        words.push_back(job.metadata);
        for (const std::string& preview : job.previews) {
            if (!preview.empty()) words.push_back(preview);
        }
    }
    return words;
}

// The program prints one percentage to a line, such as "42%", from which stoi reads 42 and stops
// at the sign. Any other line ending is recorded as a failure. A run that prints nothing gives an
// empty list.
std::vector<int> printedPercentages(const std::string& out) {
    std::vector<int> percentages;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.ends_with('%')) << line;
        percentages.push_back(std::stoi(line));
    }
    return percentages;
}

// The prefix keeps an existing empty file, "holding ", distinct from one that does not exist.
std::string fileState(const std::string& path) { return fileExists(path) ? "holding " + readFile(path) : "missing"; }

TEST(LibraryConvert, RunsAsTheProgramRuns) {
    const std::string metadata = readFile(examples + "job.meta");
    // Enough lines for the reports made every 10000 lines.
    const std::string longJob = generateGCodeJob(1000000);
    const ConvertCase cases[] = {
        {"bgcode", wpxconv::Mode::bgcode, false, false, longJob, "", 0},
        {"wpx", wpxconv::Mode::wpx, false, false, longJob, metadata, 4},
        {"wpx compressed", wpxconv::Mode::wpx, true, false, longJob, metadata, 4},
        {"gcode", wpxconv::Mode::gcode, false, false, longJob, "", 0},
        {"gcode compressed with a screenshot", wpxconv::Mode::gcode, true, true, longJob, "", 0},
        {"bgcode, a line that cannot be stored", wpxconv::Mode::bgcode, false, false, "G28\nM84 X Y E\n", "", 0},
        {"wpx, bad metadata", wpxconv::Mode::wpx, true, false, "G28\n", "1;2;3", 4},
        {"wpx, three previews", wpxconv::Mode::wpx, false, false, "G28\n", metadata, 3},
        {"wpx, compressed, a line that cannot be stored", wpxconv::Mode::wpx, true, false, longJob + "M84 X Y E\n",
         metadata, 4},
    };
    for (const ConvertCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir programDir;
        const wpxconv::Job programJob = prepareJob(testCase, programDir);
        const ProgramRun run = runWpxconv(argumentsOf(programJob));

        ScratchDir libraryDir;
        const wpxconv::Job job = prepareJob(testCase, libraryDir);
        std::vector<int> reported;
        std::string message;
        // Nothing is printed: the percentages go to the callback alone.
        std::ostringstream printed;
        std::streambuf* const standardOutput = std::cout.rdbuf(printed.rdbuf());
        std::streambuf* const standardError = std::cerr.rdbuf(printed.rdbuf());
        try {
            wpxconv::convert(job, reportingTo(reported));
        } catch (const std::exception& error) {
            message = error.what();
        }
        std::cout.rdbuf(standardOutput);
        std::cerr.rdbuf(standardError);
        EXPECT_EQ(printed.str(), "");

        EXPECT_EQ(message.empty() ? 0 : 255, run.status);
        EXPECT_EQ(message.empty() ? "" : message + "\n", run.err);
        EXPECT_EQ(reported, printedPercentages(run.out));
        EXPECT_TRUE(fileState(job.output) == fileState(programJob.output));
        if (testCase.extractsScreenshot) {
            EXPECT_EQ(readBytes(job.screenshot), examplePreviews()[3]);
        }
    }
}

struct StopCase {
    const char* title;
    wpxconv::Mode mode;
    std::size_t stoppingReport;  // the count of reports, the stopping one included; 0 for the last one
    std::string outputAfter;
};

// A callback that throws or cancels stops the run at once, and the run ends
// as a failure at that point ends: a bgcode or wpx output, open from the
// start, is left empty, even at the last report, which comes once it is
// closed; a gcode output that is not yet open is left alone.
TEST(LibraryConvert, AThrowingOrCancellingCallbackStopsTheRun) {
    const std::string longJob = generateGCodeJob(1000000);
    const StopCase cases[] = {
        {"bgcode, first report", wpxconv::Mode::bgcode, 1, "holding "},
        {"bgcode, last report", wpxconv::Mode::bgcode, 0, "holding "},
        {"wpx, first report", wpxconv::Mode::wpx, 1, "holding "},
        {"wpx, a report while encoding", wpxconv::Mode::wpx, 5, "holding "},
        {"wpx, last report", wpxconv::Mode::wpx, 0, "holding "},
        {"gcode, first report, while checking", wpxconv::Mode::gcode, 1, "holding kept"},
        {"gcode, a report while writing", wpxconv::Mode::gcode, 6, "holding "},
        {"gcode, last report", wpxconv::Mode::gcode, 0, "holding "},
    };
    struct NotAStandardException {};
    for (const StopCase& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir dir;
        const wpxconv::Job job =
            prepareJob({"", testCase.mode, true, false, longJob, readFile(examples + "job.meta"), 4}, dir);
        std::vector<int> reported;
        wpxconv::convert(job, reportingTo(reported));
        const std::size_t stoppingReport = testCase.stoppingReport > 0 ? testCase.stoppingReport : reported.size();

        std::size_t reports = 0;
        // Throws thrown at the stopping report, or returns false there when it is not an exception.
        const auto stopWith = [&](auto thrown) {
            return wpxconv::Settings{0, [&reports, stoppingReport, thrown](int) {
                                         if (++reports < stoppingReport) return true;
                                         if constexpr (std::is_same_v<std::remove_cvref_t<decltype(thrown)>, bool>)
                                             return thrown;
                                         throw thrown;
                                     }};
        };
        const auto stopped = [&](const char* stopping, const std::function<void()>& expectation) {
            SCOPED_TRACE(stopping);
            dir.write("out", "kept");
            reports = 0;
            expectation();
            EXPECT_EQ(reports, stoppingReport);
            EXPECT_EQ(fileState(job.output), testCase.outputAfter);
        };
        stopped("a throw",
                [&] { EXPECT_THROW(wpxconv::convert(job, stopWith(NotAStandardException{})), NotAStandardException); });
        // A standard exception is not taken for a failure of the conversion on its way out.
        stopped("a standard exception", [&] {
            EXPECT_THAT([&] { wpxconv::convert(job, stopWith(std::runtime_error("stopped"))); },
                        ThrowsMessage<std::runtime_error>(StrEq("stopped")));
        });
        stopped("a cancel",
                [&] { expectFailure([&] { wpxconv::convert(job, stopWith(false)); }, Errc::cancelled, "Cancelled."); });
    }
}

// How far this process has read the file at path through the descriptor
// it holds open on it: the descriptor's offset, which a run reading the file
// from its start moves forward.
std::uint64_t offsetOfOpenFile(const std::string& path) {
    // The links under /proc/self/fd name the resolved path, so a path that goes through a symbolic
    // link would not match without this step.
    const std::filesystem::path file = std::filesystem::canonical(path);
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code unreadable;
        // Reading a link can fail, for instance when a descriptor has been closed since it was
        // listed. The error code turns that into an empty path, which matches nothing, instead of
        // an exception. Pipes and sockets have link texts that are no such path and are passed
        // over too.
        if (std::filesystem::read_symlink(descriptor.path(), unreadable) != file) continue;
        std::ifstream info("/proc/self/fdinfo/" + descriptor.path().filename().string());
        // The information consists of names and values separated by white space. The words are
        // read one by one until "pos:", and the number after it is the offset in bytes.
        for (std::string field; info >> field;) {
            std::uint64_t offset = 0;
            if (field == "pos:" && info >> offset) return offset;
        }
    }
    // The failure has to be recorded here, because the returned 0 alone would satisfy the caller's
    // check that less than half was read.
    ADD_FAILURE() << path << " is not open";
    return 0;
}

// The check of a container, made whole before the output is opened,
// reports as it goes: a callback that throws at its first report stops it
// before it has read half the container, and the output is left alone.
TEST(LibraryConvert, AThrowingFirstReportStopsTheCheckEarly) {
    ScratchDir dir;
    SCOPED_TRACE("generator seed " + std::to_string(defaultGCodeSeed));
    const std::string gcode = dir.write("job.gcode", generateGCodeJob(std::uint64_t{16} << 20));
    struct Stopped {};
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        Bytes container = programContainer(dir, gcode, compress);
        std::vector<Bytes> images = {container};
        if (compress) {
            // The member ends the container: a damaged CRC-32, found only at
            // its end, does not come out, since the check stops before.
            container[container.size() - 6] ^= 0x01;
            images.push_back(container);
        }
        for (const Bytes& image : images) {
            wpxconv::Job job;
            job.mode = wpxconv::Mode::gcode;
            job.input = dir.write("job.wpx", image);
            for (const bool outputExists : {true, false}) {
                job.output = outputExists ? dir.write("out.gcode", "kept") : dir.path("new.gcode");
                std::vector<std::uint64_t> readAtReport;
                const wpxconv::Settings stopping{0, [&](int) -> bool {
                                                     readAtReport.push_back(offsetOfOpenFile(job.input));
                                                     throw Stopped{};
                                                 }};
                EXPECT_THROW(wpxconv::convert(job, stopping), Stopped);
                ASSERT_EQ(readAtReport.size(), 1u);
                EXPECT_LT(readAtReport[0], image.size() / 2);
                EXPECT_EQ(fileState(job.output), outputExists ? "holding kept" : "missing");
            }
        }
    }
}

// Runs on several threads at once share nothing: each gives the program's output.
TEST(LibraryConvert, RunsOnSeveralThreadsAtOnce) {
    constexpr std::size_t runCount = 4;
    ScratchDir dir;
    std::vector<wpxconv::Job> jobs(runCount);
    std::vector<Bytes> expected(runCount);
    for (std::size_t i = 0; i < runCount; ++i) {
        const auto seed = static_cast<std::uint32_t>(defaultGCodeSeed + i);
        SCOPED_TRACE("generator seed " + std::to_string(seed));
        wpxconv::Job& job = jobs[i];
        // Even runs encode a bare stream and odd runs pack a container, so both kinds of
        // conversion overlap in time. The metadata and previews set below are left out of the
        // program's arguments for bgcode runs.
        job.mode = i % 2 == 0 ? wpxconv::Mode::bgcode : wpxconv::Mode::wpx;
        job.compress = true;
        job.input = dir.write("job" + std::to_string(i) + ".gcode", generateGCodeJob(400000, seed));
        job.metadata = examples + "job.meta";
        job.previews = examplePreviewPaths;
        job.output = dir.path("program" + std::to_string(i));
        expected[i] = programOutput(argumentsOf(job), job.output);
        // The program's result has been read into expected by now, so the job can be redirected to
        // a file of its own for the library run.
        job.output = dir.path("library" + std::to_string(i));
    }
    // An exception that leaves a thread's function ends the whole process, so each thread stores
    // its own here for the main thread to check. Each one writes only the element with its index,
    // so no lock is needed.
    std::vector<std::exception_ptr> failures(runCount);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < runCount; ++i) {
        // The index is captured by value because the loop goes on changing it. The vectors are
        // captured by reference: they keep their size and live until the threads have been joined.
        threads.emplace_back([&, i] {
            try {
                wpxconv::convert(jobs[i]);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        });
    }
    // All threads are joined before anything is checked, so the files are complete and the stored
    // failures can be read without a race.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t i = 0; i < runCount; ++i) {
        EXPECT_FALSE(failures[i]) << i;
        EXPECT_TRUE(readBytes(jobs[i].output) == expected[i]) << i;
    }
}

// The percentages a run prints up to the first that is last, the rest dropped.
std::vector<int> upTo(std::vector<int> percentages, int last) {
    const auto found = std::find(percentages.begin(), percentages.end(), last);
    EXPECT_NE(found, percentages.end()) << last;
    percentages.erase(found == percentages.end() ? found : found + 1, percentages.end());
    return percentages;
}

// A call on memory reports what the program prints for the same job while it
// converts, then 100 if that was not the last.
TEST(LibraryProgress, CallsOnMemoryReportAsTheProgramThen100) {
    ScratchDir dir;
    // Enough lines for the reports made every 10000 lines.
    SCOPED_TRACE("generator seed " + std::to_string(defaultGCodeSeed));
    const std::string text = generateGCodeJob(1000000);
    const std::string gcode = dir.write("job.gcode", text);
    const auto printed = [&](const std::vector<std::string>& arguments) {
        const ProgramRun run = runWpxconv(arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return printedPercentages(run.out);
    };
    std::vector<int> reported;
    // The stream is whole at 80; the program's 84 and 100 are its file's.
    std::vector<int> expected = upTo(printed({"-m", "bgcode", dir.path("job.bgcode"), gcode}), 80);
    expected.push_back(100);
    const Bytes stream = wpxconv::encode(text, reportingTo(reported));
    EXPECT_EQ(reported, expected);

    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        const std::string output = dir.path("job.wpx");
        expected = printed(containerArguments(output, gcode, examples + "job.meta", compress));
        reported.clear();
        const Bytes container = wpxconv::pack(text, readFile(examples + "job.meta"), previewSpans(examplePreviews()),
                                              compress, reportingTo(reported));
        EXPECT_EQ(reported, expected);

        // The program's reports end with its check, at 80, and the saving of line 0.
        expected = printed({"-m", "gcode", dir.path("job.out"), output});
        expected.push_back(100);
        reported.clear();
        wpxconv::unpack(container).gcode(reportingTo(reported));
        EXPECT_EQ(reported, expected);
        if (!compress) {
            reported.clear();
            wpxconv::decode(stream, reportingTo(reported));
            EXPECT_EQ(reported, expected);
        }
    }

    // What knows no share of its work reports its end.
    reported.clear();
    wpxconv::unpack(buildContainer(usualSections(stream, false)), reportingTo(reported));
    wpxconv::Encoder encoder([](std::span<const std::uint8_t>) {}, reportingTo(reported));
    encoder.feed(text);
    encoder.finish();
    wpxconv::Decoder decoder([](std::string_view) {}, reportingTo(reported));
    decoder.feed(stream);
    decoder.finish();
    EXPECT_EQ(reported, std::vector<int>({100, 100, 100}));
}

// Cancelling at the first report or at the last, 100 when the work is done,
// throws the same error, and nothing is returned.
TEST(LibraryProgress, ACallbackReturningFalseCancelsAtAnyReport) {
    const std::string text = generateGCodeJob(1000000);
    const Bytes stream = wpxconv::encode(text);
    const Bytes container = wpxconv::pack(text, readFile(examples + "job.meta"), previewSpans(examplePreviews()), true);
    const wpxconv::Container unpacked = wpxconv::unpack(container);
    using Call = std::function<void(const wpxconv::Settings&)>;
    const std::pair<const char*, Call> calls[] = {
        {"encode", [&](const wpxconv::Settings& settings) { wpxconv::encode(text, settings); }},
        {"decode", [&](const wpxconv::Settings& settings) { wpxconv::decode(stream, settings); }},
        {"pack",
         [&](const wpxconv::Settings& settings) {
             wpxconv::pack(text, readFile(examples + "job.meta"), previewSpans(examplePreviews()), true, settings);
         }},
        {"unpack", [&](const wpxconv::Settings& settings) { wpxconv::unpack(container, settings); }},
        {"gcode", [&](const wpxconv::Settings& settings) { unpacked.gcode(settings); }},
        {"Encoder",
         [&](const wpxconv::Settings& settings) {
             wpxconv::Encoder encoder([](std::span<const std::uint8_t>) {}, settings);
             encoder.feed(text);
             encoder.finish();
         }},
        {"Decoder",
         [&](const wpxconv::Settings& settings) {
             wpxconv::Decoder decoder([](std::string_view) {}, settings);
             decoder.feed(stream);
             decoder.finish();
         }},
    };
    for (const auto& [title, call] : calls) {
        SCOPED_TRACE(title);
        std::vector<int> reported;
        call(reportingTo(reported));
        for (const std::size_t stoppingReport : {std::size_t{1}, reported.size()}) {
            SCOPED_TRACE("report " + std::to_string(stoppingReport));
            std::size_t reports = 0;
            const wpxconv::Settings cancelling{0, [&](int) { return ++reports < stoppingReport; }};
            expectFailure([&] { call(cancelling); }, Errc::cancelled, "Cancelled.");
            EXPECT_EQ(reports, stoppingReport);
        }
    }
}

// What a sink throws is no failure of the library's: it passes as it is,
// running out of memory among it.
TEST(LibraryFailures, ASinksOwnExceptionPassesUnchanged) {
    wpxconv::Encoder encoder([](std::span<const std::uint8_t>) { throw std::bad_alloc(); });
    EXPECT_THROW(
        {
            encoder.feed("G28\n");
            encoder.finish();
        },
        std::bad_alloc);
    wpxconv::Decoder decoder([](std::string_view) { throw std::length_error("no room"); });
    EXPECT_THAT(
        [&] {
            decoder.feed(wpxconv::encode("G28\n"));
            decoder.finish();
        },
        ThrowsMessage<std::length_error>(StrEq("no room")));
}

TEST(LibraryVersion, TheHeaderAndTheLibraryAreTheProjectVersion) {
    EXPECT_EQ(wpxconv::version(), WPX_PROJECT_VERSION);
    EXPECT_EQ(wpxconv::version(), WPXCONV_VERSION_STRING);
    EXPECT_EQ(wpxconv::versionNumber(), WPXCONV_VERSION_NUMBER);
    EXPECT_EQ(std::to_string(WPXCONV_VERSION_MAJOR) + "." + std::to_string(WPXCONV_VERSION_MINOR) + "." +
                  std::to_string(WPXCONV_VERSION_PATCH),
              WPX_PROJECT_VERSION);
    // 1.0.0 is 10000: two decimal digits for each of minor and patch.
    EXPECT_EQ(WPXCONV_VERSION_NUMBER % 100, WPXCONV_VERSION_PATCH);
    EXPECT_EQ(WPXCONV_VERSION_NUMBER / 100 % 100, WPXCONV_VERSION_MINOR);
    EXPECT_EQ(WPXCONV_VERSION_NUMBER / 10000, WPXCONV_VERSION_MAJOR);
}

}  // namespace
