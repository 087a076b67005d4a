// Runs of the built program on jobs many times the size of its buffers: the
// output is written while the job is read, so a failure or an interruption
// late in the job must still leave it empty, never partial.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

const std::string examples = WPX_SOURCE_DIR "/examples/";

std::vector<std::string> modeArguments(const std::string& mode, const std::string& output, const std::string& input) {
    if (mode == "bgcode") return {"-m", "bgcode", output, input};
    std::vector<std::string> words = {"-m", "wpx"};
    if (mode == "wpx -c") words.push_back("-c");
    words.insert(words.end(), {output, input, examples + "job.meta", examples + "p64x48.png", examples + "p220x165.png",
                               examples + "p640x480.png", examples + "p800x600.png"});
    return words;
}

long long fileSize(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

const char* const encodingModes[] = {"bgcode", "wpx", "wpx -c"};

TEST(LateFailure, LeavesTheOutputEmpty) {
    ScratchDir dir;
    // Several MiB of stream before the bad last line.
    const std::string input = dir.write("job.gcode", generateGCodeJob(12 << 20) + "G1 Xq\n");
    for (const char* mode : encodingModes) {
        SCOPED_TRACE(mode);
        const std::string output = dir.write("out", "an earlier output");
        const auto run = runWpxconv(modeArguments(mode, output, input));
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
        const std::vector<std::string> arguments = modeArguments(mode, output, input);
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
            RunningProgram program(WPXCONV_PROGRAM, modeArguments(mode, output, "/dev/stdin"));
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

}  // namespace
