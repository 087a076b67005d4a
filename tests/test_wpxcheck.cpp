#include <gtest/gtest.h>

#include <sstream>

#include "bgcodeverifier.h"
#include "containerbuilder.h"
#include "gcodecheck.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

const std::string refusals = WPX_SOURCE_DIR "/tests/data/refusals.gcode";

ProgramRun runWpxcheck(const std::vector<std::string>& arguments) { return runProgram(WPXCHECK_PROGRAM, arguments); }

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

TEST(Wpxcheck, ExitStatuses) {
    ScratchDir dir;
    const std::string clean = dir.write("clean.gcode", "G28\nG1 X5 Y5 ; move\n");
    const std::string bgcode = dir.write("clean.bgcode", streamOfG28());
    EXPECT_EQ(runWpxcheck({clean}).status, 0);
    EXPECT_EQ(runWpxcheck({clean, bgcode}).status, 0);
    EXPECT_EQ(runWpxcheck({clean, refusals}).status, 1);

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

std::string reportOf(const Bytes& container) {
    std::ostringstream report;
    BGCodeVerifier().reportContainer(container, "job.wpx", report);
    return report.str();
}

// A stream of two entries: G28 (C0 00 00 1C) and the comment "; hi" (C3 0F 00 03 00 48 49).
Bytes twoEntries() {
    return hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00 C0 00 00 1C C3 0F 00 03 00 48 49");
}

TEST(BGCodeVerifier, IntactContainer) {
    for (const bool compressed : {false, true}) {
        const std::string report = reportOf(buildContainer(usualSections(twoEntries(), compressed)));
        EXPECT_NE(report.find(": 2 entries (1 comments, 1 commands)\n"), std::string::npos) << report;
        EXPECT_TRUE(report.ends_with("job.wpx: intact\n")) << report;
    }
}

TEST(BGCodeVerifier, FindsAFlippedChecksumNibble) {
    Bytes stream = twoEntries();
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

TEST(BGCodeVerifier, FindsACutDescriptor) {
    Bytes container = buildContainer(usualSections(twoEntries(), false));
    container.pop_back();
    EXPECT_TRUE(reportOf(container).ends_with(
        "job.wpx: damaged at byte 192: descriptor 5 (BGCODE) runs past the end of the file\n"))
        << reportOf(container);
}

TEST(BGCodeVerifier, StreamDamageKinds) {
    struct Case {
        const char* entries;
        std::uint64_t offset;
        const char* what;
    };
    const Case cases[] = {
        {"C0 00 00", 16, "an entry header is cut short"},
        {"80 00 00 1C", 16, "record kind 4 where an entry header belongs"},
        {"D0 00 00 1C", 16, "the reserved bit of an entry header is set"},
        {"C0 05 00 01", 16, "unknown command code 5"},
        {"C0 1F 00 00", 16, "a comment entry with an argument count of 1"},
        {"C0 10 00 01 97 3F 80", 16, "the entry needs 9 bytes, 7 remain"},
        {"C9 10 00 01 17 3F 80 00 00", 20, "record kind 0 where an argument belongs"},
        {"C9 10 00 01 9A 3F 80 00 00", 20, "argument letter index 26 is past Z"},
    };
    for (const auto& testCase : cases) {
        Bytes stream = bgcodeMasterHeader();
        const Bytes body = hexBytes(testCase.entries);
        stream.insert(stream.end(), body.begin(), body.end());
        const auto summary = BGCodeVerifier().verifyStream(stream.data(), stream.size(), 0);
        ASSERT_TRUE(summary.damage.has_value()) << testCase.entries;
        EXPECT_EQ(summary.damage->offset, testCase.offset) << testCase.entries;
        EXPECT_EQ(summary.damage->what, testCase.what) << testCase.entries;
    }
    Bytes version2 = bgcodeMasterHeader();
    version2[8] = 2;
    const auto summary = BGCodeVerifier().verifyStream(version2.data(), version2.size(), 100);
    ASSERT_TRUE(summary.damage.has_value());
    EXPECT_EQ(summary.damage->offset, 108u);
}

}  // namespace
