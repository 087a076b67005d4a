// Runs of the built program on jobs many times the size of its buffers: the
// output is written while the job is read, so a failure or an interruption
// late in the job must still leave it empty, never partial.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

const char* const encodingModes[] = {"bgcode", "wpx", "wpx -c"};

TEST(LateFailure, LeavesTheOutputEmpty) {
    ScratchDir dir;
    // Several MiB of stream before the bad last line.
    const std::string input = dir.write("job.gcode", generateGCodeJob(12 << 20) + "G1 Xq\n");
    for (const char* mode : encodingModes) {
        SCOPED_TRACE(mode);
        const std::string output = dir.write("out", "an earlier output");
        const auto run = runWpxconv(encodingArguments(mode, output, input));
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "Error occured during processing file. stof\n");
        EXPECT_EQ(run.out.find("100%"), std::string::npos) << run.out;
        EXPECT_EQ(fileSize(output), 0);
    }
}

TEST(LateFailure, AFileSizeLimitLeavesTheOutputEmpty) {
    ScratchDir dir;
    const std::string input = dir.write("job.gcode", generateGCodeJob(12 << 20));
    for (const char* mode : encodingModes) {
        SCOPED_TRACE(mode);
        const std::string output = dir.path("out");
        std::vector<std::string> words = {"--fsize=1000000", "--", WPXCONV_PROGRAM};
        const std::vector<std::string> arguments = encodingArguments(mode, output, input);
        words.insert(words.end(), arguments.begin(), arguments.end());
        const auto run = runProgram("/usr/bin/prlimit", words);
        EXPECT_EQ(run.status, 128 + SIGXFSZ);
        EXPECT_EQ(fileSize(output), 0);
    }
}

TEST(Interruption, EmptiesTheOutputAndEndsByTheSignal) {
    ScratchDir dir;
    const std::string job = generateGCodeJob(6 << 20);
    for (const char* mode : encodingModes) {
        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(mode) + ", signal " + std::to_string(signalNumber));
            const std::string output = dir.path("out");
            RunningProgram program(WPXCONV_PROGRAM, encodingArguments(mode, output, "/dev/stdin"));
            // The job comes through a pipe that stays open, so the run is
            // surely under way, and has written, when the signal comes.
            ASSERT_TRUE(program.feed(job));
            for (int wait = 0; fileSize(output) <= 0 && wait < 30000; ++wait) usleep(1000);
            ASSERT_GT(fileSize(output), 0);
            program.sendSignal(signalNumber);
            const ProgramRun run = program.wait();
            EXPECT_EQ(run.status, 128 + signalNumber);
            EXPECT_EQ(fileSize(output), 0);
        }
    }
}

// The stream of 20000 lines: "G28" but for two comments of 45536 bytes at
// lines 9998 and 9999, so the entries before line 10000, a marked one, make
// exactly 128 KiB, and line 10000 may come in a piece of its own.
Bytes streamWithAMarkAfterTheFirst128KiB() {
    Bytes stream = bgcodeMasterHeader();
    const Bytes home = {0xC0, 0x00, 0x00, 0x1C};
    for (int line = 0; line < 20000; ++line) {
        if (line == 9998 || line == 9999) {
            constexpr std::uint16_t length = 45536;
            stream.insert(stream.end(), {0xC0, 0x0F, length >> 8, length & 0xFF});  // a comment entry's header
            stream.insert(stream.end(), length, 0x41);
        } else {
            stream.insert(stream.end(), home.begin(), home.end());
        }
    }
    return withChecksumNibbles(stream);
}

TEST(DecodedOutput, HoldsTheTextBeforeAReportWhenTheReportIsPrinted) {
    ScratchDir dir;
    const std::string container =
        dir.write("job.wpx", buildContainer(usualSections(streamWithAMarkAfterTheFirst128KiB(), false)));
    // The text up to the end of line 10000: 9998 lines "G28\n", two
    // comments of 1 + 45536 + 1 bytes, and line 10000.
    constexpr long long textThroughMark = 9998 * 4 + 2 * 45538 + 4;
    const auto runWithFileSizeLimit = [&](long long limit) {
        return runProgram("/usr/bin/prlimit", {"--fsize=" + std::to_string(limit), "--", WPXCONV_PROGRAM, "-m", "gcode",
                                               dir.path("out.gcode"), container});
    };
    // One byte short, the text up to the mark cannot be written, and the
    // run ends before the mark's report; with room for it, just after.
    const ProgramRun shortOfIt = runWithFileSizeLimit(textThroughMark - 1);
    const ProgramRun justRoom = runWithFileSizeLimit(textThroughMark);
    EXPECT_EQ(shortOfIt.status, 128 + SIGXFSZ);
    EXPECT_EQ(justRoom.status, 128 + SIGXFSZ);
    ASSERT_LT(shortOfIt.out.size(), justRoom.out.size());
    EXPECT_EQ(justRoom.out.substr(0, shortOfIt.out.size()), shortOfIt.out);
    const std::string reportAtMark = justRoom.out.substr(shortOfIt.out.size());
    EXPECT_EQ(std::count(reportAtMark.begin(), reportAtMark.end(), '\n'), 1) << reportAtMark;
}

}  // namespace
