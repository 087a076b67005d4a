#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "check/bgcodeverifier.h"
#include "check/gcodecheck.h"
#include "containerbuilder.h"
#include "failingtext.h"
#include "programrun.h"
#include "scratchdir.h"

using namespace wpxconv::detail;

namespace {

// Adjacent literals are joined at compile time, so WPX_SOURCE_DIR must expand to a string literal.
// The tests below depend on this file's exact line numbers and text.
const std::string refusals = WPX_SOURCE_DIR "/tests/data/refusals.gcode";

ProgramRun runWpxcheck(const std::vector<std::string>& arguments) { return runProgram(WPXCHECK_PROGRAM, arguments); }

std::string repeated(const std::string& text, std::size_t count) {
    std::string result;
    for (std::size_t i = 0; i < count; ++i) result += text;
    return result;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: find would then match at every position
// and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The two arguments must be different objects, because vector::insert may not take iterators into
// the vector it is growing.
void append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

Bytes streamOfG28() {
    Bytes stream = bgcodeMasterHeader();
    stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    return stream;
}

TEST(Wpxcheck, NamesEveryRefusedAndChangedLine) {
    const auto run = runWpxcheck({refusals});
    const std::string f = refusals;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, f +
                           ":2: refused: Error occured during processing file. Bad sign in g-code detected.\n"
                           "    M84 X Y E\n" +
                           f +
                           ":3: refused: Error occured during processing file. Bad sign in g-code detected.\n"
                           "    G28 W\n" +
                           f +
                           ":4: refused: Error occured during processing file. Bad sign in g-code detected.\n"
                           "    M862.3 P \"MK3S\"\n" +
                           f +
                           ":5: refused: Error occured during processing file. stof\n"
                           "    M117 Printing...\n" +
                           f +
                           ":6: refused: map::at\n"
                           "    print_start EXTRUDER=215\n" +
                           f +
                           ":7: changed: M862.1 is stored as M862\n"
                           "    M862.1 P0.4\n" +
                           f +
                           ":8: changed: E17,4 is stored as E17\n"
                           "    G1 E17,4 F1800\n" +
                           f +
                           ":9: changed: S600P200 is stored as S600\n"
                           "    M104 S600P200\n" +
                           f +
                           ":11: refused: map::at\n"
                           "    g1 " +
                           std::string(77, 'X') + "\n" + f + ": 11 lines read, 6 refused, 3 changed\n");
}

TEST(Wpxcheck, ListLimitAndQuiet) {
    const std::string f = refusals;
    const auto limited = runWpxcheck({"--max", "1", refusals});
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.out, f +
                               ":2: refused: Error occured during processing file. Bad sign in g-code detected.\n"
                               "    M84 X Y E\n" +
                               f +
                               ":7: changed: M862.1 is stored as M862\n"
                               "    M862.1 P0.4\n" +
                               f + ": 11 lines read, 6 refused, 3 changed\n");
    const auto quiet = runWpxcheck({"-q", refusals});
    EXPECT_EQ(quiet.out, f + ": 11 lines read, 6 refused, 3 changed\n");
}

// Status 0 means nothing was found, 1 that a file has findings, and 2 that a file could not be
// read or the arguments are unusable.
TEST(Wpxcheck, ExitStatuses) {
    ScratchDir dir;
    const std::string clean = dir.write("clean.gcode", "G28\nG1 X5 Y5 ; move\n");
    const std::string bgcode = dir.write("clean.bgcode", streamOfG28());
    EXPECT_EQ(runWpxcheck({clean}).status, 0);
    EXPECT_EQ(runWpxcheck({clean, bgcode}).status, 0);
    EXPECT_EQ(runWpxcheck({clean, refusals}).status, 1);

    // The unreadable file stands between a good one and one with findings, so this shows that 2
    // outranks the 1 that the later file would give.
    const auto missing = runWpxcheck({clean, dir.path("missing.gcode"), refusals});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "wpxcheck: cannot read " + dir.path("missing.gcode") + "\n");

    EXPECT_EQ(runWpxcheck({}).err, "Expected: <file>...\n");
    EXPECT_EQ(runWpxcheck({}).status, 2);
    EXPECT_EQ(runWpxcheck({"--max", "many", clean}).status, 2);
    EXPECT_EQ(runWpxcheck({"-h"}).status, 0);
}

TEST(Wpxcheck, ChangedWordsBelongToTheirOwnLineOnly) {
    // A comment, an empty line or a plain command after a changed line is not changed itself.
    std::istringstream text("M862.1 P0.4\n;c\n\nG1 X5\nG1 X1,5\n;d\n");
    std::ostringstream report;
    const GCodeChecker::Counts counts = GCodeChecker(20, false).check(text, "t", report);
    EXPECT_EQ(counts.changed, 2u);
    EXPECT_EQ(report.str(),
              "t:1: changed: M862.1 is stored as M862\n    M862.1 P0.4\n"
              "t:5: changed: X1,5 is stored as X1\n    G1 X1,5\n"
              "t: 6 lines read, 0 refused, 2 changed\n");
}

TEST(Wpxcheck, ValuesPrintersDoNotReadAreChanged) {
    struct Case {
        std::string line;
        std::string changes;  // after "t:1: changed: "; empty for a line that is not changed
    };
    // The encoder reads a value as strtof does; printers read only decimals,
    // so a hexadecimal number, an infinity or a NaN changes its line,
    // whatever else the line holds.
    const Case cases[] = {
        {"G1 X0x1p3", "X0x1p3 is a hexadecimal number"},
        {"G1 X0x8", "X0x8 is a hexadecimal number"},
        {"G1 E0X1P3", "E0X1P3 is a hexadecimal number"},
        {"G1 X-0x.8p1", "X-0x.8p1 is a hexadecimal number"},
        {"G1 Xinf", "Xinf is an infinity"},
        {"G1 X-INF", "X-INF is an infinity"},
        {"G1 X+Infinity", "X+Infinity is an infinity"},
        {"G1 Xnan", "Xnan is not a number"},
        {"G1 XNaN(123)", "XNaN(123) is not a number"},
        {"G1 X-nan(x1)", "X-nan(x1) is not a number"},  // an x inside a NaN makes no hexadecimal number
        {"G1 X\tinf", "X\\tinf is an infinity"},        // strtof skips the tab
        {"G1 Xinf\r", "Xinf is an infinity"},
        {"G1 Xinf ;inf", "Xinf is an infinity"},
        // Cut short and in another form: both.
        {"G1 Yinfin", "Yinfin is stored as Yinf, an infinity"},
        {"G1 X0x1p3q", "X0x1p3q is stored as X0x1p3, a hexadecimal number"},
        {"G1 Xnan(1", "Xnan(1 is stored as Xnan, not a number"},
        // Every changed word once, in the order of the line.
        {"G1 E17,4 Xinf Y0x2 F1800 Z-nan",
         "E17,4 is stored as E17, Xinf is an infinity, Y0x2 is a hexadecimal number, "
         "Z-nan is not a number"},
        {"M862.1 P0x4", "M862.1 is stored as M862, P0x4 is a hexadecimal number"},
        // strtof stops before an x that no hexadecimal digit follows: a decimal 0, cut short.
        {"G1 X0xg", "X0xg is stored as X0"},
        {"G1 F0x", "F0x is stored as F0"},
        // The command's number is an integer, never read as a hexadecimal number.
        {"G0x10 X1", "G0x10 is stored as G0"},
        // Decimals, exponents included, and the letters outside a value change nothing.
        {"G1 X1e3", ""},
        {"G1 X1.5E-2 Y-0.25", ""},
        {"G2 X1 I5 J-2 N3", ""},
        {"G1 X10.5 ;inf nan 0x8", ""},
        {";Xinf X0x8", ""},
        {"M117 ;", ""},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testing::PrintToString(testCase.line));
        std::istringstream text(testCase.line + "\n");
        std::ostringstream report;
        const GCodeChecker::Counts counts = GCodeChecker(20, false).check(text, "t", report);
        const std::string listing = report.str();
        EXPECT_EQ(counts.refused, 0u);
        if (testCase.changes.empty()) {
            EXPECT_EQ(listing, "t: 1 lines read, 0 refused, 0 changed\n");
        } else {
            EXPECT_EQ(counts.changed, 1u);
            EXPECT_EQ(listing.substr(0, listing.find('\n')), "t:1: changed: " + testCase.changes);
        }
    }
}

TEST(Wpxcheck, FindsAValueInAnotherFormAnywhereInALine) {
    // A line of eight bytes or more is looked at eight bytes at a time, its
    // last eight bytes overlapping those before: each form is put at every
    // offset from the first eight bytes to the third eight.
    for (const std::string form : {"Yinf", "Y0x1", "Y-NAN"}) {
        for (std::size_t digits = 0; digits <= 17; ++digits) {
            const std::string line = "G1 X1" + std::string(digits, '1') + " " + form;
            SCOPED_TRACE(line);
            std::istringstream text(line + "\n");
            std::ostringstream report;
            EXPECT_EQ(GCodeChecker(20, false).check(text, "t", report).changed, 1u);
            EXPECT_TRUE(report.str().starts_with("t:1: changed: " + form + " is ")) << report.str();
        }
    }
}

// The line is a std::string rather than a char pointer because one case holds a zero byte. That
// case passes its length, 10, since a literal converted without one would end at the zero.
TEST(Wpxcheck, ShowsControlBytesEscaped) {
    struct Case {
        std::string line;
        std::string shown;
    };
    // Each line is refused for its W word; what follows it only changes how the line is shown.
    const Case cases[] = {
        {"G28 W ;a\rb", "G28 W ;a\\rb"},
        {"G28 W ;a\rb\r", "G28 W ;a\\rb"},  // the last carriage return is the line's end
        {"G28 W\r\r", "G28 W\\r"},
        {std::string("G28 W ;a\0b", 10), "G28 W ;a\\x00b"},
        {"G28 W ;\x1b[2J", "G28 W ;\\x1b[2J"},
        {"G28 W ;a\tb", "G28 W ;a\\tb"},
        {"G28 W ;a\\b", "G28 W ;a\\\\b"},
        {"G28 W ;\x1f \x7f", "G28 W ;\\x1f \\x7f"},
        {"G28 W ;\xc3\xa9", "G28 W ;\xc3\xa9"},  // UTF-8 stays as it is
        // The cut falls at the line's 80th byte, not at the 80th character shown.
        {"G28 W ;" + std::string(73, '\x01') + "tail", "G28 W ;" + repeated("\\x01", 73)},
    };
    // The excerpt is found by the newline and four spaces before it, five characters in all, hence
    // the 5 in the substr arguments. The assertion must come first, as the arithmetic means
    // nothing when no excerpt was found. For the last case, 7 plain bytes and 73 control bytes
    // fill the 80 allowed, and "tail" falls away although the shown text is 7 + 73 * 4 = 299
    // characters long.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testing::PrintToString(testCase.line));
        std::istringstream text(testCase.line + "\n");
        std::ostringstream report;
        GCodeChecker(20, false).check(text, "t", report);
        const std::string listing = report.str();
        const std::size_t shownStart = listing.find("\n    ");
        ASSERT_NE(shownStart, std::string::npos) << listing;
        const std::size_t shownEnd = listing.find('\n', shownStart + 1);
        EXPECT_EQ(listing.substr(shownStart + 5, shownEnd - shownStart - 5), testCase.shown);
    }

    // A changed line shows its word twice, in the message and in the excerpt, and the escape byte
    // has to be escaped in both.
    std::istringstream changed("M862.1\x1b P0.4\n");
    std::ostringstream report;
    GCodeChecker(20, false).check(changed, "t", report);
    EXPECT_EQ(report.str(),
              "t:1: changed: M862.1\\x1b is stored as M862\n    M862.1\\x1b P0.4\n"
              "t: 1 lines read, 0 refused, 1 changed\n");
}

std::string reportOf(const Bytes& container) {
    std::ostringstream report;
    BGCodeVerifier().reportContainer(container, "job.wpx", report);
    return report.str();
}

// A stream of two entries: G28 (C0 00 00 1C) and the comment "; hi" (C3 0F 00 03 00 48 49).
Bytes twoEntries() {
    // Bytes 0 to 15 are the header, 16 to 19 the G28 entry and 20 to 26 the comment entry, 27 in
    // all. Later tests use these positions as numbers: 16 + 4 for the comment's first byte, and 27
    // for the file size.
    return hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00 C0 00 00 1C C3 0F 00 03 00 48 49");
}

// Stored and compressed sections must give the same entry counts, since the entries are checked
// after inflation.
TEST(BGCodeVerifier, ChecksumsMatchInAWholeContainer) {
    for (const bool compressed : {false, true}) {
        const std::string report = reportOf(buildContainer(usualSections(twoEntries(), compressed)));
        EXPECT_NE(report.find(": 2 entries (1 comments, 1 commands)\n"), std::string::npos) << report;
        EXPECT_TRUE(report.ends_with("job.wpx: checksums match\n")) << report;
    }
}

// The same damage is reported in two coordinates. In a stored section the offset is a position in
// the container, the section's start plus 20. In a compressed section no file position corresponds
// to the entry, so the offset is 20 in the inflated stream and the message says so.
TEST(BGCodeVerifier, FindsAFlippedChecksumNibble) {
    Bytes stream = twoEntries();
    // The high half of the byte stays 0xC, so the entry is still read as an entry and only its
    // nibble is wrong. The right one comes from 0x0F + 0x03 + 0x48 + 0x49 = 163 = 0xA3, whose low
    // half is 3.
    stream[16 + 4] = 0xC5;  // the comment entry's nibble was 3
    const Bytes container = buildContainer(usualSections(stream, false));
    const std::uint64_t sectionStart = bigEndianAt(container, descriptorOffsetField(5), 8);
    EXPECT_TRUE(reportOf(container).ends_with("job.wpx: damaged at byte " + std::to_string(sectionStart + 20) +
                                              ": the checksum nibble is 0x5, the entry sums to 0x3\n"))
        << reportOf(container);

    const Bytes compressed = buildContainer(usualSections(stream, true));
    EXPECT_TRUE(reportOf(compressed)
                    .ends_with("job.wpx: damaged at byte 20: in the inflated BGCODE.GZ section: the checksum nibble is "
                               "0x5, the entry sums "
                               "to 0x3\n"))
        << reportOf(compressed);
}

// The BGCODE section is the last in the file, so dropping one byte leaves its descriptor promising
// one byte more than the file has.
TEST(BGCodeVerifier, FindsACutDescriptor) {
    Bytes container = buildContainer(usualSections(twoEntries(), false));
    container.pop_back();
    EXPECT_TRUE(reportOf(container).ends_with(
        "job.wpx: damaged at byte 192: descriptor 5 (BGCODE) runs past the end of the file\n"))
        << reportOf(container);
}

TEST(BGCodeVerifier, FindsNoBGCodeSectionUnderANameCloseToIt) {
    // The first eight bytes of the name say compressed; the whole name is no section's.
    std::vector<TestSection> sections = usualSections(twoEntries(), true);
    // Relies on usualSections putting the BGCODE section last, as do the tests that replace its
    // content.
    sections.back().name = "BGCODE.GQ";
    const std::string report = reportOf(buildContainer(sections));
    EXPECT_TRUE(report.ends_with("job.wpx: damaged at byte 16: Couldn't find bgcode section.\n")) << report;
}

// What a check gives for stream handed over in pieces of pieceSize bytes.
BGCodeVerifier::StreamSummary summaryInPieces(const Bytes& stream, std::size_t pieceSize, std::uint64_t offsetBase) {
    // The final piece may be shorter: 27 bytes in pieces of 5 make five full pieces and one of 2.
    // finish has to follow the last add, because only then can an entry still waiting for bytes be
    // called cut short. An empty stream goes straight to finish. pieceSize must not be 0, or the
    // loop would not advance.
    BGCodeStreamCheck check(offsetBase);
    for (std::size_t at = 0; at < stream.size(); at += pieceSize)
        check.add(stream.data() + at, std::min(pieceSize, stream.size() - at));
    return check.finish();
}

// Pieces smaller than a 4-byte entry header or a 5-byte argument split them at varying places, so
// the check has to carry partial data from one add to the next.
const std::size_t smallPieceSizes[] = {1, 2, 3, 5};

TEST(BGCodeVerifier, StreamDamageKinds) {
    struct Case {
        Bytes stream;
        std::uint64_t offset;  // counted from 100
        const char* what;
    };
    const auto afterHeader = [](const char* entries) {
        Bytes stream = bgcodeMasterHeader();
        append(stream, hexBytes(entries));
        return stream;
    };
    Bytes version2 = bgcodeMasterHeader();
    version2[8] = 2;
    Bytes cutHeader = bgcodeMasterHeader();
    cutHeader.resize(10);
    const Case cases[] = {
        {version2, 108, "the stream header is not BGCODE, version 1"},
        {cutHeader, 110, "the stream ends inside its 16-byte header"},
        {bytesOf("BGCODE\nX"), 107, "the stream header is not BGCODE, version 1"},
        {afterHeader("C0 00 00"), 116, "an entry header is cut short"},
        {afterHeader("80 00 00 1C"), 116, "record kind 4 where an entry header belongs"},
        {afterHeader("D0 00 00 1C"), 116, "the reserved bit of an entry header is set"},
        {afterHeader("C0 05 00 01"), 116, "unknown command code 5"},
        {afterHeader("C0 1F 00 00"), 116, "a comment entry with an argument count of 1"},
        {afterHeader("C0 10 00 01 97 3F 80"), 116, "the entry needs 9 bytes, 7 remain"},
        {afterHeader("C3 0F 00 03 00 48"), 116, "the entry needs 7 bytes, 6 remain"},
        // A damaged header is reported as such, whether or not its entry is whole.
        {afterHeader("C0 15 00 01 97 3F"), 116, "unknown command code 5"},
        {afterHeader("E0 10 00 01 97"), 116, "record kind 7 where an entry header belongs"},
        {afterHeader("C9 10 00 01 17 3F 80 00 00"), 120, "record kind 0 where an argument belongs"},
        {afterHeader("C9 10 00 01 9A 3F 80 00 00"), 120, "argument letter index 26 is past Z"},
        {afterHeader("C0 00 00 1C C9 20 00 01 97 3F 80 00 00 9A 3F 80 00 00"), 129,
         "argument letter index 26 is past Z"},
        // "; h" and a line feed: 0xEA is 0x0A less 0x20. Its nibble is right, 0xFF and the bytes after the first
        // making 579, 0x45 modulo 255.
        {afterHeader("C5 0F 00 03 00 48 EA"), 122, "a comment byte reads back as a line feed"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(toHex(testCase.stream));
        const auto whole = BGCodeVerifier().verifyStream(testCase.stream.data(), testCase.stream.size(), 100);
        ASSERT_TRUE(whole.damage.has_value());
        EXPECT_EQ(whole.damage->offset, testCase.offset);
        EXPECT_EQ(whole.damage->what, testCase.what);
        for (const std::size_t pieceSize : smallPieceSizes) {
            SCOPED_TRACE(pieceSize);
            const auto inPieces = summaryInPieces(testCase.stream, pieceSize, 100);
            ASSERT_TRUE(inPieces.damage.has_value());
            EXPECT_EQ(inPieces.damage->offset, testCase.offset);
            EXPECT_EQ(inPieces.damage->what, testCase.what);
        }
    }
}

// The longest comment, 65535 bytes of 0 after its header. Its nibble sums
// the bytes after the first, 0x0F + 0xFF + 0xFF = 525; the first sum of
// Fletcher-16 starts at 0xFF and runs modulo 255: (255 + 525) mod 255 = 15.
Bytes longestComment() {
    // 0xFFFF is the largest length the two-byte field can hold, which makes the entry 4 + 65535 =
    // 65539 bytes. The zero bytes add nothing to the sum, so the header alone decides the nibble.
    Bytes entry = hexBytes("CF 0F FF FF");
    entry.resize(entry.size() + 65535, 0);
    return entry;
}

TEST(BGCodeStreamCheck, PiecesOfAnySizeGiveTheWholeStreamsSummary) {
    Bytes stream = twoEntries();
    // G1 X1: C0 10 00 01 97 3F 80 00 sum to 551, (255 + 551) mod 255 = 41 = 0x29: nibble 9.
    append(stream, hexBytes("C9 10 00 01 97 3F 80 00 00"));
    append(stream, longestComment());
    append(stream, hexBytes("C0 00 00 1C"));
    Bytes damaged = stream;
    damaged[damaged.size() - 4] = 0xC5;  // the last G28's nibble was 0

    std::vector<std::size_t> pieceSizes(std::begin(smallPieceSizes), std::end(smallPieceSizes));
    // 4096 spreads the long comment over many pieces, 65540 is one byte more than the longest
    // entry, and the stream's own size hands everything over at once.
    pieceSizes.insert(pieceSizes.end(), {4096, 65540, stream.size()});
    for (const std::size_t pieceSize : pieceSizes) {
        SCOPED_TRACE(pieceSize);
        const auto whole = summaryInPieces(stream, pieceSize, 0);
        EXPECT_FALSE(whole.damage.has_value());
        EXPECT_EQ(whole.entries, 5u);
        EXPECT_EQ(whole.comments, 2u);
        EXPECT_EQ(whole.commands, 3u);

        // The damage sits in the fifth entry, so four are counted: an entry that fails its check
        // is not included. Reaching it at the right offset also shows that the position survives
        // the long comment.
        const auto found = summaryInPieces(damaged, pieceSize, 100);
        ASSERT_TRUE(found.damage.has_value());
        EXPECT_EQ(found.damage->offset, 100 + damaged.size() - 4);
        EXPECT_EQ(found.damage->what, "the checksum nibble is 0x5, the entry sums to 0x0");
        EXPECT_EQ(found.entries, 4u);
    }
}

// The section inflates to 16 + 300000 * 4 = 1200016 bytes, large enough to test offsets far into
// the stream. The bad entry appended afterwards starts at exactly that offset, and the reported
// inflated size, 1200020, still includes it.
TEST(BGCodeVerifier, CountsOffsetsThroughALongCompressedSection) {
    constexpr std::size_t g28Count = 300000;  // 1.2 MB of entries
    Bytes stream = bgcodeMasterHeader();
    for (std::size_t i = 0; i < g28Count; ++i) append(stream, hexBytes("C0 00 00 1C"));
    const std::string whole = reportOf(buildContainer(usualSections(stream, true)));
    EXPECT_TRUE(
        whole.ends_with("job.wpx: BGCODE.GZ, inflated to 1200016 bytes: 300000 entries (0 comments, 300000 "
                        "commands)\njob.wpx: checksums match\n"))
        << whole;
    append(stream, hexBytes("C5 00 00 1C"));
    const std::string damaged = reportOf(buildContainer(usualSections(stream, true)));
    EXPECT_TRUE(
        damaged.ends_with("job.wpx: BGCODE.GZ, inflated to 1200020 bytes: 300000 entries (0 comments, 300000 "
                          "commands)\njob.wpx: damaged at byte 1200016: in the inflated BGCODE.GZ section: "
                          "the checksum nibble is 0x5, the entry sums to 0x0\n"))
        << damaged;
}

// With both kinds of damage present, the report names the gzip member at its position in the
// container, and gives neither the inflated offset 20 nor an entry count. Otherwise bytes from a
// broken member would be judged as if they were the real stream.
TEST(BGCodeVerifier, DamageToTheGzipMemberOutranksDamageInItsStream) {
    Bytes stream = twoEntries();
    stream[16 + 4] = 0xC5;  // the comment entry's nibble was 3
    Bytes wrongCrc = gzipOf(stream);
    // Flipping one bit guarantees a different CRC whatever its value was. The cut member below
    // loses the last byte of its length field instead, so inflation runs out of input.
    wrongCrc[wrongCrc.size() - 8] ^= 0x01;  // the trailer: CRC-32, then the length
    Bytes cut = gzipOf(stream);
    cut.pop_back();
    struct Case {
        Bytes member;
        const char* message;
    };
    const Case cases[] = {
        {wrongCrc, "General error during gzip inflation."},
        {cut, "Buffer error during gzip inflation."},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.message);
        std::vector<TestSection> sections = usualSections(stream, true);
        sections.back().content = testCase.member;
        const Bytes container = buildContainer(sections);
        const std::uint64_t sectionStart = bigEndianAt(container, descriptorOffsetField(5), 8);
        EXPECT_TRUE(reportOf(container).ends_with("  BGCODE.GZ        at " + std::to_string(sectionStart) + ", " +
                                                  std::to_string(testCase.member.size()) +
                                                  " bytes\njob.wpx: damaged at byte " + std::to_string(sectionStart) +
                                                  ": BGCODE.GZ: " + testCase.message + "\n"))
            << reportOf(container);
    }
}

// The source fails after 16 + 4000 = 4016 of 8016 bytes, with 1000 whole entries delivered. Code
// that took the failure for the end of input would report matching checksums, so an exception is
// required instead.
TEST(BGCodeVerifier, AFailedReadIsNoEndOfTheStream) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < 2000; ++i) append(stream, hexBytes("C0 00 00 1C"));
    // The read fails where an entry ends, so what came before it is a stream that checks.
    FailingText source(std::string(stream.begin(), stream.end()), 16 + 4 * 1000);
    std::istream file(&source);
    std::ostringstream report;
    EXPECT_THAT([&] { BGCodeVerifier().reportStreamFile(file, "job.bgcode", report); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq("Couldn't read input file.")));
}

// A pipe cannot be rewound, and the name /dev/stdin says nothing about the kind, so the program
// has to recognise the input from bytes it then still checks. The four-byte G-code file covers
// input shorter than a stream header.
TEST(Wpxcheck, ReadsAPipeAsItReadsTheFile) {
    ScratchDir dir;
    Bytes cutStream = twoEntries();
    cutStream.pop_back();
    struct Case {
        std::string path;
        std::string lastLine;  // after the path
    };
    const Case cases[] = {
        {refusals, ": 11 lines read, 6 refused, 3 changed\n"},
        {dir.write("short.gcode", "G28\n"), ": 1 lines read, 0 refused, 0 changed\n"},
        {dir.write("two.bgcode", twoEntries()), ": checksums match\n"},
        {dir.write("cut.bgcode", cutStream), ": damaged at byte 20: the entry needs 7 bytes, 6 remain\n"},
        {dir.write("plain.wpx", buildContainer(usualSections(twoEntries(), false))), ": checksums match\n"},
        {dir.write("compressed.wpx", buildContainer(usualSections(twoEntries(), true))), ": checksums match\n"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.path);
        const ProgramRun fromFile = runWpxcheck({testCase.path});
        // Checked first so that the comparison below cannot pass on two equally wrong outputs.
        ASSERT_TRUE(fromFile.out.ends_with(testCase.path + testCase.lastLine)) << fromFile.out;
        // After -c and the script, sh assigns the next arguments to $0 and $1, here the program
        // and the file. A pipeline's status is that of its last command, so the status compared is
        // the checker's.
        const ProgramRun fromPipe =
            runProgram("/bin/sh", {"-c", "cat \"$1\" | \"$0\" /dev/stdin", WPXCHECK_PROGRAM, testCase.path});
        EXPECT_EQ(fromPipe.out, replaceAll(fromFile.out, testCase.path, "/dev/stdin"));
        EXPECT_EQ(fromPipe.err, "");
        EXPECT_EQ(fromPipe.status, fromFile.status);
    }
}

// A .wpx or .bgcode name fixes what the file must be, even when the content is valid as the other
// kind. The size is still that of the whole file, while the damage is placed at byte 0. For
// .bgcode, four wrong bytes count as a wrong header, but an empty file as one that ends too early.
TEST(Wpxcheck, ANameThatGivesTheKindNeedsItsHeader) {
    ScratchDir dir;
    const Bytes container = buildContainer(usualSections(twoEntries(), false));
    Bytes newer = container;
    newer[5] = 2;  // version 2
    const std::string noContainerHeader =
        ": damaged at byte 0: the file does not start with the WPX container header\n";
    const std::string noStreamHeader = ": damaged at byte 0: the stream header is not BGCODE, version 1\n";
    struct Case {
        std::string name;
        Bytes content;
        std::string firstLine;  // each line after the path
        std::string lastLine;
    };
    const Case cases[] = {
        {"notes.wpx", bytesOf("G28\n"), ": WPX container of 4 bytes\n", noContainerHeader},
        {"empty.wpx", {}, ": WPX container of 0 bytes\n", noContainerHeader},
        {"stream.wpx", twoEntries(), ": WPX container of 27 bytes\n", noContainerHeader},
        {"newer.wpx", newer, ": WPX container of " + std::to_string(newer.size()) + " bytes\n", noContainerHeader},
        {"notes.bgcode", bytesOf("G28\n"), ": BGCode stream of 4 bytes: 0 entries (0 comments, 0 commands)\n",
         noStreamHeader},
        {"empty.bgcode",
         {},
         ": BGCode stream of 0 bytes: 0 entries (0 comments, 0 commands)\n",
         ": damaged at byte 0: the stream ends inside its 16-byte header\n"},
        {"container.bgcode", container,
         ": BGCode stream of " + std::to_string(container.size()) + " bytes: 0 entries (0 comments, 0 commands)\n",
         noStreamHeader},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string path = dir.write(testCase.name, testCase.content);
        const ProgramRun run = runWpxcheck({path});
        EXPECT_EQ(run.out, path + testCase.firstLine + path + testCase.lastLine);
        EXPECT_EQ(run.status, 1);
    }
    // Other names still go by the content.
    const std::string notes = dir.write("notes.txt", "G28\n");
    EXPECT_EQ(runWpxcheck({notes}).out, notes + ": 1 lines read, 0 refused, 0 changed\n");
}

// Deflates at level 9 into one gzip member, a piece at a time.
class GzipPieceWriter {
public:
    GzipPieceWriter() {
        // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its
        // own; 15 is the largest window, 32 KB. If this throws, the destructor does not run, so
        // deflateEnd is not called on a stream that was never set up.
        if (deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2");
    }
    ~GzipPieceWriter() { deflateEnd(&stream); }
    // zlib's state belongs to this one z_stream, and a copy would end the same state twice.
    GzipPieceWriter(const GzipPieceWriter&) = delete;
    GzipPieceWriter& operator=(const GzipPieceWriter&) = delete;

    // The member's bytes that piece and the flush give.
    Bytes deflated(const Bytes& piece, int flush) {
        Bytes member;
        // next_in is not declared const by default, but deflate only reads the input. The piece's
        // size must fit in uInt.
        stream.next_in = const_cast<Bytef*>(piece.data());
        stream.avail_in = static_cast<uInt>(piece.size());
        std::vector<std::uint8_t> room(1 << 16);
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again with the same flush value until some room is left over.
        do {
            stream.next_out = room.data();
            stream.avail_out = static_cast<uInt>(room.size());
            const int result = deflate(&stream, flush);
            // Z_BUF_ERROR is no failure here: it appears when the previous call filled the buffer
            // exactly and nothing remains to be written.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) throw std::runtime_error("deflate");
            member.insert(member.end(), room.begin(), room.end() - stream.avail_out);
        } while (stream.avail_out == 0);
        return member;
    }

private:
    // The braces zero the structure, and deflateInit2 takes null allocator fields as a request for
    // zlib's default ones.
    z_stream stream{};
};

// Bits above the low 32 are dropped, which gives the modulo that the length field needs.
// 0x01020304 is appended as 04 03 02 01.
void appendLittleEndian32(Bytes& bytes, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A gzip member of head followed by copies of block. After a full flush a
// deflate stream refers to nothing before it, so the blocks deflated from
// the second copy decode to it wherever they stand and are repeated for the
// other copies; the trailer (CRC-32, then the length modulo 2^32, both
// little-endian) is written for the whole.
Bytes gzipOfRepeats(const Bytes& head, const Bytes& block, std::size_t copies) {
    // All three pieces must come from one writer in this order: the first carries the gzip header,
    // the second starts after a full flush, and the last closes the stream. A full flush also ends
    // on a byte boundary, so the pieces can simply be joined. copies must be at least 1, because
    // the first copy is always written.
    GzipPieceWriter writer;
    Bytes first = head;
    append(first, block);
    Bytes member = writer.deflated(first, Z_FULL_FLUSH);
    const Bytes repeatedBlock = writer.deflated(block, Z_FULL_FLUSH);
    Bytes finalBlock = writer.deflated({}, Z_FINISH);
    finalBlock.resize(finalBlock.size() - 8);  // its trailer counts two copies only

    uLong crc = crc32(0L, first.data(), static_cast<uInt>(first.size()));
    const uLong blockCrc = crc32(0L, block.data(), static_cast<uInt>(block.size()));
    std::uint64_t length = first.size();
    // Starts at 1 because the first copy is already in the member, the CRC and the length.
    // crc32_combine derives the CRC of the joined data from the two CRCs and the second length, so
    // the repeated bytes are never read again.
    for (std::size_t copy = 1; copy < copies; ++copy) {
        append(member, repeatedBlock);
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(block.size()));
        length += block.size();
    }
    append(member, finalBlock);
    appendLittleEndian32(member, crc);
    appendLittleEndian32(member, length);
    return member;
}

#if defined(__SANITIZE_ADDRESS__)
// A constant rather than a conditional around the test, so the test body is compiled in both
// builds and the skip is decided at run time.
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

// One block is 16 * 65539 = 1048624 bytes, so the section inflates to 16 + 1024 * 1048624 =
// 1073790992 bytes holding 16384 comments. A verifier that kept the inflated section in memory
// would exceed the limit and fail, while one that checks it piece by piece finishes with status 0.
TEST(Wpxcheck, VerifiesAnInflationBombInBoundedMemory) {
    if (builtWithAddressSanitizer) GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
    constexpr std::size_t commentsPerBlock = 16;
    constexpr std::size_t copies = 1024;  // just over 1 GiB inflated, from about a megabyte
    Bytes block;
    for (std::size_t i = 0; i < commentsPerBlock; ++i) append(block, longestComment());
    // The empty stream is a placeholder: its compressed form is replaced on the next line, and
    // what remains in use is the BGCODE.GZ name and the other sections.
    std::vector<TestSection> sections = usualSections({}, true);
    sections.back().content = gzipOfRepeats(bgcodeMasterHeader(), block, copies);
    ScratchDir dir;
    const std::string path = dir.write("bomb.wpx", buildContainer(sections));

    // Half a gigabyte of address space cannot hold the inflated section.
    const ProgramRun run =
        runProgram("/bin/sh", {"-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", WPXCHECK_PROGRAM, path});
    const std::uint64_t inflatedSize = 16 + copies * block.size();
    const std::string comments = std::to_string(copies * commentsPerBlock);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.ends_with(path + ": BGCODE.GZ, inflated to " + std::to_string(inflatedSize) +
                                  " bytes: " + comments + " entries (" + comments + " comments, 0 commands)\n" + path +
                                  ": checksums match\n"))
        << run.out;
}

}  // namespace
