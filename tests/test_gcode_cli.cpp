#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

const std::string examples = WPX_SOURCE_DIR "/examples/";

std::vector<std::string> exampleContainerArguments(const std::string& output, bool compress) {
    std::vector<std::string> words = {"-m", "wpx"};
    if (compress) words.push_back("-c");
    words.insert(words.end(), {output, examples + "job.gcode", examples + "job.meta", examples + "p64x48.png",
                               examples + "p220x165.png", examples + "p640x480.png", examples + "p800x600.png"});
    return words;
}

Bytes streamOfRepeatedEntry(int count) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0xC0, 0x00, 0x00, 0x1C});
    return stream;
}

// A stream many times larger than the program's buffers: count entries of
// 9 bytes ("G1 X1"), so that the pieces it is read in cut entries in two.
// Its checksum nibble is 9: 0xFF and the bytes but the last make 806, 0x29 modulo 255.
constexpr std::size_t moveSize = 9;
constexpr int largeMoveCount = 1000000;

Bytes streamOfMoves(int count) {
    Bytes stream = bgcodeMasterHeader();
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), {0xC9, 0x10, 0x00, 0x01, 0x97, 0x3F, 0x80, 0x00, 0x00});
    return stream;
}

std::string textOfMoves(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "G1 X1.000000\n";
    return text;
}

// A progress line: percent of a stage that runs from start to end of the whole run.
std::string progressLine(std::uint64_t percent, float start, float end) {
    return std::to_string(static_cast<int>(static_cast<float>(percent) * (end - start) / 100.0f + start)) + "%\n";
}

// "disasseling" (0 to 80) before every 10000th line of lineCount lines of moves: the share of the stream read.
std::string disassemblingLines(int lineCount, std::uint64_t streamLength) {
    std::string lines;
    for (int line = 0; line < lineCount; line += 10000) {
        lines += progressLine((16 + moveSize * static_cast<std::uint64_t>(line)) * 100 / streamLength, 0, 80);
    }
    return lines;
}

// "saving" (80 to 100) after every 10000th line of lineCount lines.
std::string savingLines(int lineCount) {
    std::string lines;
    for (int line = 0; line < lineCount; line += 10000) {
        lines += progressLine(static_cast<std::uint64_t>(line) * 100 / static_cast<std::uint64_t>(lineCount), 80, 100);
    }
    return lines;
}

ProgramRun runShell(const std::string& script, const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"-c", script, WPXCONV_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram("/bin/sh", words);
}

// What makes the program fail to read the file $1 once $2 of its bytes are read, in a script run by runShell.
const std::string failingReads =
    "WPX_FAIL_READ_PATH=\"$(realpath \"$1\")\" WPX_FAIL_READ_AFTER=\"$2\" LD_PRELOAD=" WPX_READ_FAILURE_LIBRARY
    " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" ";

TEST(GCodeMode, ExampleJobRoundTripsThroughBothContainers) {
    ScratchDir dir;
    ASSERT_EQ(runWpxconv(exampleContainerArguments(dir.path("plain.wpx"), false)).status, 0);
    ASSERT_EQ(runWpxconv(exampleContainerArguments(dir.path("packed.wpx"), true)).status, 0);

    const auto plain =
        runWpxconv({"-m", "gcode", "-e", dir.path("shot.png"), dir.path("plain.gcode"), dir.path("plain.wpx")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "0%\n80%\n");
    EXPECT_EQ(plain.err, "");
    const auto packed = runWpxconv({"-m", "gcode", dir.path("packed.gcode"), dir.path("packed.wpx")});
    EXPECT_EQ(packed.status, 0);

    const std::string text = readFile(dir.path("plain.gcode"));
    EXPECT_EQ(text.substr(0, 44), ";FLAVOR:Marlin\n;TIME:4507\n;Filament used: 11");
    EXPECT_NE(text.find("\nM140 S60.000000\nM105\n"), std::string::npos);
    EXPECT_NE(text.find("\nM82\n;absolute extrusion mode\n"), std::string::npos);
    EXPECT_EQ(readFile(dir.path("packed.gcode")), text);
    EXPECT_EQ(readBytes(dir.path("shot.png")), readBytes(examples + "p800x600.png"));
}

TEST(GCodeMode, SavingReportsFallOnEveryTenThousandthLine) {
    ScratchDir dir;
    dir.write("10000.wpx", buildContainer(usualSections(streamOfRepeatedEntry(10000), false)));
    dir.write("10001.wpx", buildContainer(usualSections(streamOfRepeatedEntry(10001), false)));

    const auto exact = runWpxconv({"-m", "gcode", dir.path("10000.gcode"), dir.path("10000.wpx")});
    EXPECT_EQ(exact.out, "0%\n80%\n");
    const auto oneMore = runWpxconv({"-m", "gcode", dir.path("10001.gcode"), dir.path("10001.wpx")});
    EXPECT_EQ(oneMore.out, "0%\n79%\n80%\n99%\n");
    std::string expected;
    for (int i = 0; i < 10001; ++i) expected += "G28\n";
    EXPECT_EQ(readFile(dir.path("10001.gcode")), expected);
}

TEST(GCodeMode, NoLinesGiveAnEmptyFileAndNoReport) {
    ScratchDir dir;
    dir.write("empty.wpx", buildContainer(usualSections(bgcodeMasterHeader(), true)));
    const auto run = runWpxconv({"-m", "gcode", dir.path("out.gcode"), dir.path("empty.wpx"), "-c"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(readFile(dir.path("out.gcode")), "");
}

struct FailureCase {
    const char* title;
    Bytes container;
    std::string message;
};

TEST(GCodeMode, FailuresLeaveTheOutputAlone) {
    Bytes cut = buildContainer(usualSections(streamOfRepeatedEntry(3), false));
    cut.pop_back();
    // One flipped bit turns "BGCODE.GZ" into "BGCODE.G[": it still reads as compressed, but names no section.
    std::vector<TestSection> renamed = usualSections(streamOfRepeatedEntry(3), true);
    renamed[5].name = "BGCODE.G[";
    const FailureCase cases[] = {
        {"empty file", {}, "Specified file doesn't contain WPX file header."},
        {"G-code text", bytesOf("G28\nG1 X5 Y5\nM84\n"), "Specified file doesn't contain WPX file header."},
        {"cut container", cut, "Container file is truncated."},
        {"code 5",
         buildContainer(usualSections(hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00 C5 05 00 01"), false)),
         "map::at"},
        {"renamed section", buildContainer(renamed), "Couldn't find bgcode section."},
        // The comment ";x", a line feed stored as 0xEA (0x0A less 0x20), then "G1 Z-5", with the nibble the
        // rest sums to: 0xFF and the bytes after the first make 748, 0xEE modulo 255.
        {"a line feed inside a comment",
         buildContainer(usualSections(hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00 "
                                               "CE 0F 00 08 58 EA 27 11 00 3A 0D 15"),
                                      false)),
         "Binary G-code data is damaged."},
        {"version 2", buildContainer(usualSections(hexBytes("42 47 43 4F 44 45 0A 00 02 00 00 00 00 00 00 00"), false)),
         "Binary G-code data is damaged."},
        {"a section of zeros", buildContainer(usualSections(Bytes(1000, 0), false)), "Binary G-code data is damaged."},
    };
    for (const auto& testCase : cases) {
        ScratchDir dir;
        const std::string output = dir.write("out.gcode", "kept");
        const std::string screenshot = dir.write("shot.png", "kept too");
        const auto run = runWpxconv({"-m", "gcode", output, dir.write("in.wpx", testCase.container), "-e", screenshot});
        EXPECT_EQ(run.status, 255) << testCase.title;
        EXPECT_EQ(run.err, testCase.message + "\n") << testCase.title;
        EXPECT_EQ(readFile(output), "kept") << testCase.title;
        EXPECT_EQ(readFile(screenshot), "kept too") << testCase.title;
    }
}

TEST(GCodeMode, LargeJobsDecodeInFixedPiecesToTheSameText) {
    ScratchDir dir;
    const Bytes stream = streamOfMoves(largeMoveCount);
    const std::string expected = textOfMoves(largeMoveCount);
    Bytes followed = gzipOf(stream);
    // The start of a second member, ignored: its last four bytes are no length of the stream.
    followed.insert(followed.end(), {0x1F, 0x8B, 0x08, 0x00});
    const TestSection sections[] = {{"BGCODE", stream}, {"BGCODE.GZ", gzipOf(stream)}, {"BGCODE.GZ", followed}};
    for (const TestSection& section : sections) {
        SCOPED_TRACE(section.name + ", " + std::to_string(section.content.size()) + " bytes");
        std::vector<TestSection> all = usualSections({}, false);
        all[5] = section;
        const std::string container = dir.write("in.wpx", buildContainer(all));
        const auto run = runWpxconv({"-m", "gcode", dir.path("out.gcode"), container});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, disassemblingLines(largeMoveCount, stream.size()) + savingLines(largeMoveCount));
        EXPECT_TRUE(readFile(dir.path("out.gcode")) == expected);

        // Into a pipe, and from one: a pipe is read whole, then decoded as a file is.
        const auto intoPipe =
            runShell("\"$0\" -m gcode /dev/stdout \"$1\" | cat > \"$2\"", {container, dir.path("piped")});
        EXPECT_EQ(intoPipe.status, 0);
        EXPECT_EQ(intoPipe.out, "");
        EXPECT_TRUE(readFile(dir.path("piped")) == expected);
        const auto fromPipe =
            runShell("cat \"$1\" | \"$0\" -m gcode \"$2\" /dev/stdin", {container, dir.path("fromPipe")});
        EXPECT_EQ(fromPipe.status, 0);
        EXPECT_EQ(fromPipe.out, run.out);
        EXPECT_TRUE(readFile(dir.path("fromPipe")) == expected);
    }
}

TEST(GCodeMode, AFailureAtTheVeryEndLeavesTheOutputAlone) {
    const Bytes good = streamOfMoves(largeMoveCount);
    Bytes cutEntry = good;  // the last entry loses two bytes of its argument
    cutEntry.insert(cutEntry.end(), {0xC0, 0x10, 0x00, 0x01, 0x97, 0x3F, 0x80});
    Bytes code5 = good;
    code5.insert(code5.end(), {0xC5, 0x05, 0x00, 0x01});
    const Bytes member = gzipOf(good);
    // The trailer: CRC-32, then the length, four bytes each.
    Bytes badCrc = member;
    badCrc[badCrc.size() - 6] ^= 0x01;
    Bytes badLength = member;
    badLength[badLength.size() - 2] ^= 0x01;
    Bytes code5BadCrc = gzipOf(code5);
    code5BadCrc[code5BadCrc.size() - 6] ^= 0x01;

    const std::string truncated = "Binary G-code data is truncated.";
    // Line 1000000, the bad one, is a marked line: its report comes before the error.
    const std::string reportsOfCut = disassemblingLines(largeMoveCount + 1, cutEntry.size());
    const std::string reportsOfCode5 = disassemblingLines(largeMoveCount + 1, code5.size());
    // A member that does not check gets the reports certain before its end:
    // line 0's, at offset 16, is 0% once line 10000, at offset 90016, is
    // read, the stream then being longer than 100 * 16 bytes; line 10000's
    // would be once the walk was past 100 * 90016 bytes, and the stream is
    // no longer than 9000016 (and the member cut in half holds line 10000).
    const std::string reportsOfDamage = "0%\n";
    struct Case {
        const char* title;
        std::string sectionName;
        Bytes section;
        std::string message;
        std::string progressLines;
    };
    const Case cases[] = {
        {"plain, entry cut by the end", "BGCODE", cutEntry, truncated, reportsOfCut},
        {"plain, code 5 last", "BGCODE", code5, "map::at", reportsOfCode5},
        {"compressed, entry cut by the end", "BGCODE.GZ", gzipOf(cutEntry), truncated, reportsOfCut},
        {"compressed, code 5 last", "BGCODE.GZ", gzipOf(code5), "map::at", reportsOfCode5},
        {"compressed, damaged CRC-32", "BGCODE.GZ", badCrc, "General error during gzip inflation.", reportsOfDamage},
        {"compressed, damaged length", "BGCODE.GZ", badLength, "General error during gzip inflation.", reportsOfDamage},
        {"compressed, code 5 last and a damaged CRC-32", "BGCODE.GZ", code5BadCrc,
         "General error during gzip inflation.", reportsOfDamage},
        {"compressed, member cut short", "BGCODE.GZ", Bytes(member.begin(), member.end() - 1),
         "Buffer error during gzip inflation.", reportsOfDamage},
        {"compressed, member cut in half", "BGCODE.GZ",
         Bytes(member.begin(), member.begin() + static_cast<long>(member.size() / 2)),
         "Buffer error during gzip inflation.", reportsOfDamage},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        ScratchDir dir;
        std::vector<TestSection> sections = usualSections({}, false);
        sections[5] = {testCase.sectionName, testCase.section};
        const std::string container = dir.write("in.wpx", buildContainer(sections));

        const std::string existing = dir.write("existing.gcode", "kept");
        const auto overExisting = runWpxconv({"-m", "gcode", existing, container});
        EXPECT_EQ(overExisting.status, 255);
        EXPECT_EQ(overExisting.err, testCase.message + "\n");
        EXPECT_EQ(overExisting.out, testCase.progressLines);
        EXPECT_EQ(readFile(existing), "kept");

        const auto fresh = runWpxconv({"-m", "gcode", "-e", dir.path("shot.png"), dir.path("new.gcode"), container});
        EXPECT_EQ(fresh.status, 255);
        EXPECT_EQ(fresh.err, testCase.message + "\n");
        EXPECT_FALSE(fileExists(dir.path("new.gcode")));
        EXPECT_FALSE(fileExists(dir.path("shot.png")));  // written only after the check
    }
}

TEST(GCodeMode, AContainerChangedBetweenTheCheckAndTheTextIsRefused) {
    // The check reads the table and the whole section; the text is then made
    // from the section again, in pieces of far less than 1 MiB. A byte is
    // changed once as many bytes as the check reads at most have been read,
    // so that it changes while the section is read the second time, before
    // the piece that holds it.
    // Moves to random places, so that even the compressed section takes several pieces.
    Bytes stream = streamOfMoves(largeMoveCount / 4);
    std::mt19937 random(defaultGCodeSeed);
    for (std::size_t value = 16 + 5; value < stream.size(); value += moveSize) {
        for (std::size_t i = 0; i < 4; ++i) stream[value + i] = static_cast<std::uint8_t>(random());
    }
    stream = withChecksumNibbles(stream);
    for (const bool compressed : {false, true}) {
        const Bytes image = buildContainer(usualSections(stream, compressed));
        const std::uint64_t sectionStart = bigEndianAt(image, descriptorOffsetField(5), 8);
        const std::uint64_t sectionSize = bigEndianAt(image, descriptorSizeField(5), 8);
        // Its last byte (the member's length, when compressed), and one in the middle.
        for (const std::uint64_t changed : {sectionStart + sectionSize - 1, sectionStart + sectionSize / 2}) {
            SCOPED_TRACE((compressed ? "compressed, byte " : "plain, byte ") + std::to_string(changed));
            ScratchDir dir;
            const std::string container = dir.write("in.wpx", image);
            const auto run = runShell(
                "WPX_CHANGE_PATH=\"$(realpath \"$1\")\" WPX_CHANGE_AFTER=\"$2\" WPX_CHANGE_OFFSET=\"$3\" "
                "LD_PRELOAD=" WPX_CHANGING_FILE_LIBRARY
                " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" exec \"$0\" -m gcode "
                "\"$4\" \"$1\"",
                {container, std::to_string(sectionStart + sectionSize), std::to_string(changed),
                 dir.path("out.gcode")});
            EXPECT_EQ(run.status, 255);
            EXPECT_EQ(run.err, "Container file changed while it was read.\n");
            EXPECT_TRUE(readFile(dir.path("out.gcode")).empty());
            EXPECT_TRUE(readBytes(container) != image);  // it was changed
        }
    }
}

TEST(GCodeMode, AReadFailingHalfWayEndsTheReportsThere) {
    // The container is read in pieces: one that fails half-way is refused as
    // a file that does not read at all is, and makes no output. The reports
    // made before it stay, in order: for a plain section, those of the lines
    // read before the failing piece; for a compressed one, leading 0% ones.
    const Bytes stream = streamOfMoves(largeMoveCount);
    const std::string allReports = disassemblingLines(largeMoveCount, stream.size());
    for (const bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        ScratchDir dir;
        const Bytes image = buildContainer(usualSections(stream, compressed));
        const std::string container = dir.write("in.wpx", image);
        const std::uint64_t failingAfter = image.size() / 2;
        const auto run = runShell(failingReads + "exec \"$0\" -m gcode \"$3\" \"$1\"",
                                  {container, std::to_string(failingAfter), dir.path("out.gcode")});
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "Couldn't open binary file source.\n");
        EXPECT_FALSE(fileExists(dir.path("out.gcode")));
        EXPECT_EQ(run.out, allReports.substr(0, run.out.size()));
        if (compressed) {
            EXPECT_EQ(run.out.find_first_not_of("0%\n"), std::string::npos);
            continue;
        }
        // Line 10000 * i starts 16 + 90000 * i bytes into the section. Those
        // of the lines read before the failure are made, but perhaps not
        // those read in the piece that fails: the walk reads pieces of far
        // less than 1 MiB.
        const std::uint64_t sectionStart = bigEndianAt(image, descriptorOffsetField(5), 8);
        std::uint64_t linesRead = 0;
        std::uint64_t linesReadWellBefore = 0;
        for (std::uint64_t line = 0; line < largeMoveCount; line += 10000) {
            const std::uint64_t lineStart = sectionStart + 16 + moveSize * line;
            if (lineStart < failingAfter) ++linesRead;
            if (lineStart + (std::uint64_t{1} << 20) < failingAfter) ++linesReadWellBefore;
        }
        const auto reportCount = static_cast<std::uint64_t>(std::count(run.out.begin(), run.out.end(), '\n'));
        EXPECT_GE(reportCount, linesReadWellBefore);
        EXPECT_LE(reportCount, linesRead);
    }
}

TEST(GCodeMode, FileErrors) {
    ScratchDir dir;
    const std::string container = dir.write("in.wpx", buildContainer(usualSections(streamOfRepeatedEntry(3), false)));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"-m", "gcode", dir.path("out.gcode"), dir.path("missing.wpx")}, "Couldn't open binary file source."},
        {{"-m", "gcode", dir.path("no/out.gcode"), container}, "Couldn't save output file. Path doesn't exist."},
        {{"-m", "gcode", "/dev/full", container}, "Couldn't write output file."},
        {{"-m", "gcode", "-e", dir.path("no/shot.png"), dir.path("out.gcode"), container},
         "Couldn't open stream to preview file."},
    };
    for (const auto& testCase : cases) {
        const auto run = runWpxconv(testCase.arguments);
        EXPECT_EQ(run.status, 255) << testCase.message;
        EXPECT_EQ(run.err, testCase.message + "\n");
        EXPECT_FALSE(fileExists(dir.path("out.gcode"))) << testCase.message;
    }
}

// Waits while the file at path holds fewer than size bytes, for a run that
// cannot go on past the point where it holds size; the file's size then.
long long sizeOnceReached(const std::string& path, long long size) {
    for (int waited = 0; fileSize(path) < size && waited < 60000; ++waited) usleep(1000);
    return fileSize(path);
}

TEST(GCodeMode, AnInterruptionWhileTheTextIsWrittenEmptiesTheOutput) {
    ScratchDir dir;
    // 30000 lines of moves: marked lines 0, 10000 and 20000.
    constexpr int lineCount = 30000;
    const Bytes stream = streamOfMoves(lineCount);
    const std::string container = dir.write("in.wpx", buildContainer(usualSections(stream, false)));
    const std::string reports = disassemblingLines(lineCount, stream.size()) + savingLines(lineCount);
    // The check's three reports and the first "saving" one fit in the
    // pipe; the one of line 10000 waits there, so the run holds at the point
    // where the text up to the end of line 10000 is written, and no further.
    const std::size_t reportsThatFit = reports.find("86%\n");
    ASSERT_EQ(reports.substr(0, reportsThatFit), "0%\n26%\n52%\n80%\n");
    constexpr long long textThroughLine10000 = 10001 * 13;  // "G1 X1.000000\n" each

    struct Case {
        const char* title;
        std::function<void(ProgramIntoFullPipe&)> interrupt;
        int status;
        std::string out;
    };
    const std::string printed = reports.substr(0, reportsThatFit);
    const auto signal = [](int signalNumber) {
        return [signalNumber](ProgramIntoFullPipe& program) { program.sendSignal(signalNumber); };
    };
    const Case cases[] = {
        {"SIGINT", signal(SIGINT), 128 + SIGINT, printed},
        {"SIGTERM", signal(SIGTERM), 128 + SIGTERM, printed},
        {"SIGHUP", signal(SIGHUP), 128 + SIGHUP, printed},
        // The waiting report then goes into a pipe nobody reads.
        {"standard output closed", [](ProgramIntoFullPipe& program) { program.closeOutput(); }, 128 + SIGPIPE, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const std::string output = dir.path("out.gcode");
        const std::string screenshot = dir.path("shot.png");
        ProgramIntoFullPipe program(WPXCONV_PROGRAM, {"-m", "gcode", "-e", screenshot, output, container},
                                    reportsThatFit);
        ASSERT_EQ(sizeOnceReached(output, textThroughLine10000), textThroughLine10000);
        testCase.interrupt(program);
        const ProgramRun run = program.wait();
        EXPECT_EQ(run.status, testCase.status);
        EXPECT_EQ(run.out, testCase.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(fileSize(output), 0);
        // Written whole before the output was opened, the screenshot stays.
        EXPECT_EQ(readFile(screenshot), "the biggest preview\r\n\x01");
    }
}

// A preview of 1.5 MiB, which the program copies in pieces of 1 MiB.
std::vector<TestSection> sectionsWithALargePreview(const Bytes& stream) {
    std::vector<TestSection> sections = usualSections(stream, false);
    sections[4].content.assign(std::size_t{3} << 19, 0x5A);
    return sections;
}

TEST(GCodeMode, AScreenshotNotWrittenWholeIsLeftEmpty) {
    ScratchDir dir;
    const Bytes stream = streamOfRepeatedEntry(3);
    const std::string container = dir.write("in.wpx", buildContainer(sectionsWithALargePreview(stream)));
    // The check reads the 16-byte master header, the six 32-byte
    // descriptors and the stream; the preview's second piece starts 1 MiB
    // further.
    const std::size_t intoSecondPiece = 16 + 6 * 32 + stream.size() + (std::size_t{1} << 20) + 4096;
    struct Case {
        const char* title;
        std::string script;  // runShell's, $1 the container, $2 byteCount, $3 the screenshot, $4 the output
        std::size_t byteCount;
        int status;
        std::string message;
        bool leavesScreenshot;
    };
    const Case cases[] = {
        {"full device", "exec \"$0\" -m gcode -e /dev/full \"$4\" \"$1\"", 0, 255, "Couldn't save preview to file.",
         false},
        {"closed standard output", "exec \"$0\" -m gcode -e /dev/stdout \"$4\" \"$1\" >&-", 0, 255,
         "Couldn't open stream to preview file.", false},
        // Half-way through the first piece, whose write goes in up to the
        // limit; writing the rest raises SIGXFSZ.
        {"file size limit", "exec prlimit --fsize=\"$2\" \"$0\" -m gcode -e \"$3\" \"$4\" \"$1\"", std::size_t{1} << 19,
         128 + SIGXFSZ, "", true},
        {"read failing in the second piece", failingReads + "exec \"$0\" -m gcode -e \"$3\" \"$4\" \"$1\"",
         intoSecondPiece, 255, "Couldn't open binary file source.", true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const std::string screenshot = dir.path("shot.png");
        const std::string output = dir.path("out.gcode");
        const auto run = runShell(testCase.script, {container, std::to_string(testCase.byteCount), screenshot, output});
        EXPECT_EQ(run.status, testCase.status);
        EXPECT_EQ(run.err, testCase.message.empty() ? "" : testCase.message + "\n");
        if (testCase.leavesScreenshot) {
            EXPECT_EQ(fileSize(screenshot), 0);
        }
        EXPECT_FALSE(fileExists(output));
        std::filesystem::remove(screenshot);
    }
}

TEST(GCodeMode, AScreenshotOnAFullFileSystemIsLeftEmpty) {
    ScratchDir dir;
    const std::string mounted = dir.path("small");
    std::filesystem::create_directory(mounted);
    // A file system of 64 KiB of its own, in a mount namespace of the run's own.
    const auto inSmallFileSystem = [&](const std::string& script, const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {
            "-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\" && " + script, WPXCONV_PROGRAM, mounted};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return runProgram("/usr/bin/unshare", words);
    };
    if (inSmallFileSystem("true", {}).status != 0) GTEST_SKIP() << "no mount namespace to be had";

    const std::string container =
        dir.write("in.wpx", buildContainer(sectionsWithALargePreview(streamOfRepeatedEntry(3))));
    // The file system goes with the namespace: the screenshot's size is kept beside it.
    const auto run = inSmallFileSystem(
        "\"$0\" -m gcode -e \"$1/shot.png\" \"$2\" \"$3\"; status=$?; stat -c %s \"$1/shot.png\" > \"$4\"; exit "
        "$status",
        {dir.path("out.gcode"), container, dir.path("shot size")});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Couldn't save preview to file.\n");
    EXPECT_EQ(readFile(dir.path("shot size")), "0\n");
    EXPECT_FALSE(fileExists(dir.path("out.gcode")));
}

}  // namespace
