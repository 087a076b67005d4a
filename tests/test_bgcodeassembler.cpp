#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <thread>

#include "bytes.h"
#include "failingtext.h"
#include "format/bgcoderecords.h"
#include "format/constants.h"
#include "gcodegenerator.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/bgcodestreamencoder.h"
#include "pipeline/parallelstreamencoder.h"
#include "system/inputfile.h"
#include "system/wakeup.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// Runs the assembler with the bgcode mode's progress plan; keeps what it printed.
struct AssemblerRun {
    Bytes stream;
    std::string progressLines;
};

AssemblerRun assemble(std::istream& input) {
    std::ostringstream printed;
    ProgressHandler progress(printed);
    progress.addProgressRecipe(Constants::processingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    AssemblerRun run;
    BGCodeAssembler(progress).processData(input, run.stream);
    run.progressLines = printed.str();
    return run;
}

AssemblerRun assembleText(const std::string& text) {
    std::istringstream input(text);
    return assemble(input);
}

Bytes withHeader(const char* entries) {
    Bytes stream = bgcodeMasterHeader();
    const Bytes body = hexBytes(entries);
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

// A stream buffer that serves text but cannot seek, like a pipe.
class UnseekableText : public std::streambuf {
public:
    explicit UnseekableText(std::string text) : text(std::move(text)) {
        setg(this->text.data(), this->text.data(), this->text.data() + this->text.size());
    }

private:
    std::string text;
};

std::string repeatedLines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line + "\n";
    return text;
}

TEST(BGCodeAssembler, EmptyInputGivesTheMasterHeaderAndOneReport) {
    const auto run = assembleText("");
    EXPECT_EQ(run.stream, bgcodeMasterHeader());
    EXPECT_EQ(run.progressLines, "80%\n");
}

TEST(BGCodeAssembler, CommandThenComment) {
    EXPECT_EQ(assembleText("G28\n; done\n").stream, withHeader("C0 00 00 1C CB 0F 00 05 00 44 4F 4E 45"));
}

TEST(BGCodeAssembler, CarriageReturnLineFeedEncodesAsLineFeed) {
    EXPECT_EQ(assembleText("G1 X5\r\n; done\r\n\r\nG28").stream, assembleText("G1 X5\n; done\n\nG28\n").stream);
}

TEST(BGCodeAssembler, KeepsWhatItHoldsAndAppends) {
    std::istringstream input("G28\n");
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    Bytes stream = {0xAB};
    BGCodeAssembler(progress).processData(input, stream);
    EXPECT_EQ(stream.size(), 1u + 16 + 4);
    EXPECT_EQ(stream.front(), 0xAB);
}

TEST(BGCodeAssembler, ReadsFromTheBeginningWhateverThePosition) {
    std::istringstream input("G28\nG28\n");
    input.seekg(4);
    EXPECT_EQ(assemble(input).stream, withHeader("C0 00 00 1C C0 00 00 1C"));
}

TEST(BGCodeAssembler, ReportsEveryTenThousandLinesAndAtTheEnd) {
    // 25000 lines of 4 bytes: 40 and 80 percent of the input after lines 10000 and 20000.
    const auto run = assembleText(repeatedLines("G28", 25000));
    EXPECT_EQ(run.progressLines, "32%\n64%\n80%\n");
    EXPECT_EQ(run.stream.size(), 16u + 25000 * 4);
}

TEST(BGCodeAssembler, UnseekableInputIsReadWholeWithOnlyTheFinalReport) {
    const std::string text = repeatedLines("G1 X1.5 ; move", 25000);
    UnseekableText source(text);
    std::istream input(&source);
    const auto run = assemble(input);
    EXPECT_EQ(run.progressLines, "80%\n");
    EXPECT_EQ(run.stream, assembleText(text).stream);
}

constexpr std::size_t mebibyte = std::size_t{1} << 20;

TEST(BGCodeAssembler, LinesLongerThanTheReadBufferSurviveUpToOneMebibyte) {
    const std::string longMove = "G1 X1." + std::string(mebibyte - 6, '0');
    for (const char* lineEnd : {"\n", ""}) {
        const auto run = assembleText("G28\n" + longMove + lineEnd);
        EXPECT_EQ(run.stream, withHeader("C0 00 00 1C  C9 10 00 01 97 3F 80 00 00"));
    }
}

TEST(BGCodeAssembler, AReadErrorIsNoEndOfTheJob) {
    const std::string text = repeatedLines("G1 X10.5 Y3 E0.25", 20000);
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{50000}, text.size() - 1}) {
        SCOPED_TRACE(failAt);
        FailingText source(text, failAt);
        std::istream input(&source);
        EXPECT_THAT([&] { assemble(input); }, ThrowsMessage<std::runtime_error>(StrEq("Couldn't read input file.")));
    }
}

struct LongLineCase {
    const char* title;
    std::string line;
    const char* message;
};

TEST(BGCodeAssembler, LinesPastOneMebibyteAreRefusedWithoutBeingReadWhole) {
    const std::string endless(3 * mebibyte, 'x');
    // A line whose first mebibyte + 1 bytes, all the reader gives of it, end
    // in fromSemicolon bytes of comment (the ';' included), the last of them
    // a carriage return when asked, and then go on and on.
    const auto cutInComment = [&](std::size_t fromSemicolon, bool carriageReturnLast) {
        std::string line(mebibyte + 1 - fromSemicolon, ' ');
        line += ';' + std::string(fromSemicolon - 1 - (carriageReturnLast ? 1 : 0), 'c');
        if (carriageReturnLast) line += '\r';
        return line + endless;
    };
    const LongLineCase cases[] = {
        {"one byte over", "G1 X1." + std::string(mebibyte - 5, '0'), "Line is too long."},
        {"spaces, then a comment", std::string(2 * mebibyte, ' ') + ";x", "Line is too long."},
        {"long command, short comment start", "G1 " + std::string(mebibyte - 10, ' ') + ";" + endless,
         "Line is too long."},
        {"comment line", ";" + endless, "Comment is too long."},
        {"command and comment", "G1 X5 ;" + endless, "Comment is too long."},
        {"the command's error comes first", "G1 Xq ;" + endless, "stof"},
        {"zero bytes", std::string(3 * mebibyte, '\0'), "Line is too long."},
        // A comment is storable with 65535 bytes after its ';', and one
        // carriage return at its end is dropped; so what the reader gives of
        // it is already past the limit only when it is longer than
        // 1 + 65535 + 1 = 65537 bytes. Up to that, the line is refused for its length.
        {"65537 comment bytes given: 65536 after the ';'", cutInComment(65537, false), "Line is too long."},
        {"65537 comment bytes given: 65535 and a carriage return", cutInComment(65537, true), "Line is too long."},
        {"65538 comment bytes given: 65537 after the ';'", cutInComment(65538, false), "Comment is too long."},
        {"65538 comment bytes given: 65536 and a carriage return", cutInComment(65538, true), "Comment is too long."},
    };
    for (const auto& [title, line, message] : cases) {
        SCOPED_TRACE(title);
        for (const char* lineEnd : {"\nG28\n", ""}) {
            EXPECT_THAT([&] { assembleText("G28\n" + line + lineEnd); },
                        ThrowsMessage<std::invalid_argument>(
                            StrEq(std::string("Error occured during processing file. ") + message)));
        }
    }
}

TEST(BGCodeAssembler, StopsAtTheFirstBadLine) {
    EXPECT_THAT([] { assembleText("G28\nG1 Xq\ng1\n"); },
                ThrowsMessage<std::invalid_argument>(StrEq("Error occured during processing file. stof")));
    EXPECT_THAT([] { assembleText("G28\ng1\nG1 Xq\n"); }, ThrowsMessage<std::out_of_range>(StrEq("map::at")));
}

TEST(BGCodeAssembler, SlicerFixtureEntriesAreTheRecordLayout) {
    std::ifstream input(WPX_SOURCE_DIR "/tests/data/slicer-start.gcode");
    ASSERT_TRUE(input.good());
    const std::string stream = toHex(assemble(input).stream);
    // Entries worked out by hand from the record layout, in file order.
    const char* entries[] = {
        "42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00",                          // master header
        "C3 11 00 8C 92 42 70 00 00",                                               // M140 S60
        "C0 00 00 1C C3 0F 00 0E 00 48 4F 4D 45 00 41 4C 4C 00 41 58 45 53",        // G28 ; home all axes
        "CE 0F 00 07 2C 21 39 25 32 1A 10",                                         // ;LAYER:0
        "CD 20 00 01 85 44 BB 80 00 84 C0 D0 00 00",                                // G1 F1500 E-6.5
        "CD 40 00 00 85 45 BB 80 00 97 42 E8 B3 33 98 42 F0 70 A4 99 3E 99 99 9A",  // G0 travel
        "CA 40 00 01 85 44 E1 00 00 97 42 EA 08 31 98 42 EF 74 BC 84 3D 0D 64 D8",  // G1 extrusion
        "C1 01 00 54",                                                              // M84
    };
    std::size_t searchFrom = 0;
    for (const char* entry : entries) {
        const std::size_t found = stream.find(entry, searchFrom);
        ASSERT_NE(found, std::string::npos) << entry;
        searchFrom = found + std::strlen(entry);
    }
    EXPECT_EQ(searchFrom, stream.size()) << "M84 is the last entry";
}

// The stream of text handed to a stream encoder in pieces of the given sizes, taken in turn.
Bytes encodedInPieces(std::string_view text, const std::vector<std::size_t>& pieceSizes) {
    LineEncoder lineEncoder;
    Bytes stream;
    BGCodeStreamEncoder encoder(lineEncoder, bgCodeMasterHeader(), [&](const std::uint8_t* piece, std::size_t size) {
        stream.insert(stream.end(), piece, piece + size);
    });
    for (std::size_t turn = 0; !text.empty(); ++turn) {
        const std::size_t size = std::min(pieceSizes[turn % pieceSizes.size()], text.size());
        encoder.feed(text.substr(0, size));
        text.remove_prefix(size);
    }
    encoder.finish();
    return stream;
}

TEST(BGCodeStreamEncoder, TextCutAnywhereGivesTheStreamOfTheWholeText) {
    std::ifstream fixture(WPX_SOURCE_DIR "/tests/data/slicer-start.gcode", std::ios::binary);
    std::string small((std::istreambuf_iterator<char>(fixture)), std::istreambuf_iterator<char>());
    small += "G1 X1 ; trailing\r\n\r\n;" + std::string(300, 'c') + "\nM84";  // CR LF, blank, long, no last line feed
    const Bytes expected = assembleText(small).stream;
    for (std::size_t cut = 0; cut <= small.size(); ++cut) {
        ASSERT_EQ(encodedInPieces(small, {cut == 0 ? small.size() : cut, small.size()}), expected) << "cut at " << cut;
    }

    // Long enough for several pieces of the stream, and lines longer than the reading buffer.
    const std::string job =
        generateGCodeJob(3 << 20) + ";" + std::string(65535, 'x') + "\nG1 X1." + std::string(200000, '5') + "\nM84\n";
    const Bytes whole = assembleText(job).stream;
    for (const std::vector<std::size_t>& sizes :
         {std::vector<std::size_t>{1}, {2, 3, 7}, {4095, 65537}, {job.size()}}) {
        EXPECT_EQ(encodedInPieces(job, sizes), whole) << "pieces of " << sizes.front();
    }
}

TEST(BGCodeStreamEncoder, ErrorsAreThoseOfTheWholeText) {
    for (const std::string& text :
         {std::string("G28\nG1 Xq\n"), "G28\n;" + std::string(70000, 'c') + "\n", std::string(3 << 20, ' ')}) {
        std::string wholeMessage;
        try {
            assembleText(text);
        } catch (const std::exception& error) {
            wholeMessage = error.what();
        }
        ASSERT_FALSE(wholeMessage.empty());
        EXPECT_THAT([&] { encodedInPieces(text, {5, 1}); }, ThrowsMessage<std::invalid_argument>(StrEq(wholeMessage)));
    }
}

// What an encoder handed on: the stream's pieces one by one, the marks and
// the error that ended it.
struct Handed {
    std::vector<Bytes> pieces;
    std::vector<std::uint64_t> marks;
    std::string error;
};

Handed encodedOnOneThread(std::string_view text) {
    LineEncoder lineEncoder;
    Handed handed;
    BGCodeStreamEncoder encoder(lineEncoder, bgCodeMasterHeader(), [&](const std::uint8_t* piece, std::size_t size) {
        handed.pieces.emplace_back(piece, piece + size);
    });
    try {
        encoder.feed(text);
        encoder.finish();
    } catch (const std::exception& error) {
        handed.error = error.what();
    }
    return handed;
}

Handed encodedByWorkers(std::string_view text, unsigned workers, std::size_t readSize) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    Handed handed;
    ParallelStreamEncoder encoder(
        workers, BGCodeAssembler(progress).addMasterHeader(),
        [&](const std::uint8_t* piece, std::size_t size) { handed.pieces.emplace_back(piece, piece + size); },
        [&](std::uint64_t textBytes) { handed.marks.push_back(textBytes); });
    try {
        while (!text.empty()) {
            const std::span<char> room = encoder.room();
            const std::size_t size = std::min({room.size(), readSize, text.size()});
            std::memcpy(room.data(), text.data(), size);
            encoder.commit(size);
            text.remove_prefix(size);
        }
        encoder.finish();
    } catch (const std::exception& error) {
        handed.error = error.what();
    }
    return handed;
}

// The text bytes up to the end of every 10000th line, up to line lastLine (from 1).
std::vector<std::uint64_t> marksOf(std::string_view text, std::uint64_t lastLine) {
    std::vector<std::uint64_t> marks;
    std::uint64_t line = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (++line > lastLine) break;
        if (line % 10000 == 0) marks.push_back(at + 1);
    }
    return marks;
}

TEST(ParallelStreamEncoder, HandsOnWhatOneThreadDoesWhateverTheWorkers) {
    const std::string job = generateGCodeJob(2 << 20);
    const auto withLine = [&](std::size_t lineNumber, const std::string& line) {
        std::size_t start = 0;
        for (std::size_t at = 1; at < lineNumber; ++at) start = job.find('\n', start) + 1;
        return job.substr(0, start) + line + "\n" + job.substr(start);
    };
    const std::uint64_t jobLines = static_cast<std::uint64_t>(std::count(job.begin(), job.end(), '\n'));
    struct Case {
        std::string name;
        std::string text;
        std::uint64_t lastLine;  // the last line handed on, or the one whose error ends it
    };
    const std::vector<Case> cases = {
        {"sound", job, jobLines},
        {"no last line feed", job + "M84", jobLines + 1},
        {"bad second line", withLine(2, "G1 Xq"), 2},
        {"bad marked line", withLine(20000, "G1 Xq"), 20000},
        {"bad last line", job + "G1 Xq", jobLines + 1},
        {"cut line", withLine(15000, "G1 X1" + std::string(3 << 20, '5')), 15000},
        {"long comment", withLine(30000, ";" + std::string(70000, 'c')), 30000},
    };
    for (const Case& testCase : cases) {
        const Handed expected = encodedOnOneThread(testCase.text);
        for (const unsigned workers : {0u, 1u, 2u, 7u}) {
            for (const std::size_t readSize : {std::size_t{4093}, std::size_t{1} << 20}) {
                SCOPED_TRACE(testCase.name + ", workers " + std::to_string(workers) + ", reads of " +
                             std::to_string(readSize));
                const Handed got = encodedByWorkers(testCase.text, workers, readSize);
                EXPECT_EQ(got.error, expected.error);
                EXPECT_EQ(got.pieces.size(), expected.pieces.size());
                EXPECT_TRUE(got.pieces == expected.pieces);
                EXPECT_EQ(got.marks, marksOf(testCase.text, testCase.lastLine));
            }
        }
    }
}

TEST(Wakeup, EndsForTheInputOrForANotice) {
    Wakeup wakeup;
    ASSERT_TRUE(wakeup.usable());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread notifier([&] { wakeup.notify(); });
    EXPECT_FALSE(wakeup.wait(ends[0]));  // the notice, with nothing in the pipe
    notifier.join();
    ASSERT_EQ(write(ends[1], "G", 1), 1);
    EXPECT_TRUE(wakeup.wait(ends[0]));  // a byte to read
    char byte;
    ASSERT_EQ(read(ends[0], &byte, 1), 1);
    close(ends[1]);
    EXPECT_TRUE(wakeup.wait(ends[0]));  // the end of the pipe
    close(ends[0]);
}

TEST(InputFile, AStreamOfAnOpenFileHasItsDescriptor) {
    std::ifstream file = openInputFile(WPX_SOURCE_DIR "/examples/job.gcode");
    ASSERT_TRUE(file.good());
    EXPECT_GE(inputDescriptor(file), 0);
    std::istringstream text("G28\n");
    EXPECT_EQ(inputDescriptor(text), -1);  // nothing to wait on
    file.close();
    EXPECT_EQ(inputDescriptor(file), -1);
}

TEST(ParallelStreamEncoder, HandsOnWhatTheWorkersHoldWhileThereIsNothingToRead) {
    // As after the text so far of a pipe that has no more yet: every job in
    // the workers' hands comes out, in order, and the input never counts as
    // ready. Without a descriptor the jobs alone are waited for.
    const std::string text = generateGCodeJob(3 << 20);
    const Handed expected = encodedOnOneThread(text);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    for (const int input : {ends[0], -1}) {
        for (const unsigned workers : {1u, 2u, 7u}) {
            SCOPED_TRACE((input < 0 ? "no descriptor" : "an empty pipe") + std::string(", workers ") +
                         std::to_string(workers));
            Handed handed;
            ParallelStreamEncoder encoder(
                workers, bgCodeMasterHeader(),
                [&](const std::uint8_t* piece, std::size_t size) { handed.pieces.emplace_back(piece, piece + size); },
                [](std::uint64_t) {});
            // Feeding hands on what the workers have done by then, so how
            // much is left in their hands depends on their speed.
            encoder.feed(text);
            while (encoder.workInFlight()) ASSERT_TRUE(encoder.handOnOldestUnlessInput(input));
            encoder.finish();
            EXPECT_TRUE(handed.pieces == expected.pieces);
        }
    }
    close(ends[0]);
    close(ends[1]);
}

TEST(ParallelStreamEncoder, KeepsUpWithATextThatComesSlowlyThroughAPipe) {
    // The text goes into a pipe in pieces, and after its first 4 MiB the
    // writer waits until the stream has begun to come out, as a program
    // that reads the stream while it writes the text may. 4 MiB of
    // generated moves make about 2 MiB of entries: two pieces of the
    // stream (1 MiB each), while a job not yet full holds 256 KiB of text.
    const std::string text = generateGCodeJob(6 << 20);
    constexpr std::size_t firstPart = std::size_t{4} << 20;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::ifstream input = openInputFile("/dev/fd/" + std::to_string(ends[0]));
    close(ends[0]);
    ASSERT_TRUE(input.good());

    std::mutex mutex;
    std::condition_variable changed;
    bool streamBegun = false;
    bool begunBeforeTheEnd = false;
    std::thread writer([&] {
        const auto send = [&](std::size_t from, std::size_t to, std::size_t pieceSize) {
            while (from < to) {
                const ssize_t written = write(ends[1], text.data() + from, std::min(pieceSize, to - from));
                if (written <= 0) return;
                from += static_cast<std::size_t>(written);
            }
        };
        send(0, firstPart, 100000);
        {
            // Bounded only so that a failure ends: the stream begins within milliseconds.
            std::unique_lock lock(mutex);
            begunBeforeTheEnd = changed.wait_for(lock, std::chrono::seconds(60), [&] { return streamBegun; });
        }
        send(firstPart, text.size(), 4096);
        close(ends[1]);
    });
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    Bytes stream;
    BGCodeAssembler(progress).processData(input, [&](const std::uint8_t* piece, std::size_t size) {
        stream.insert(stream.end(), piece, piece + size);
        const std::lock_guard lock(mutex);
        streamBegun = true;
        changed.notify_all();
    });
    writer.join();
    EXPECT_TRUE(begunBeforeTheEnd);
    EXPECT_TRUE(stream == assembleText(text).stream);
}

}  // namespace
