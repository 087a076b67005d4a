/*
 * Runs the built converter as a separate process in its bgcode mode and checks what a caller sees:
 * exit status, both output streams and the file left behind. Each test writes into its own
 * ScratchDir. The failing runs all expect status 255 and a single line on standard error.
 */
#include <gtest/gtest.h>

#include "bytes.h"
#include "programrun.h"
#include "scratchdir.h"

namespace {

const std::string fixture = WPX_SOURCE_DIR "/tests/data/slicer-start.gcode";

TEST(BGCodeMode, ConvertsTheFixtureWithProgress) {
    ScratchDir dir;
    const auto run = runWpxconv({"-m", "bgcode", dir.path("job.bgcode"), fixture});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "80%\n84%\n100%\n");
    EXPECT_EQ(run.err, "");
    const Bytes written = readBytes(dir.path("job.bgcode"));
    // Stops the test here, since the iterators below would leave a shorter vector.
    ASSERT_GT(written.size(), 16u);
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 16), bgcodeMasterHeader());
    EXPECT_EQ(toHex(Bytes(written.end() - 4, written.end())), "C1 01 00 54");  // M84
}

TEST(BGCodeMode, WarnsThatTheScreenshotIsIgnored) {
    ScratchDir dir;
    const std::string input = dir.write("in.gcode", "G28\n");
    const auto run = runWpxconv({"-m", "bgcode", "-e", "shot.png", dir.path("out.bgcode"), input, "-c"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "[WARNING] Screenshot extraction is not a part of BGCode extraction. Argument will be ignored.\n"
              "80%\n84%\n100%\n");
    EXPECT_FALSE(fileExists(dir.root() + "/shot.png"));
}

TEST(BGCodeMode, UnopenableOutput) {
    ScratchDir dir;
    const std::string input = dir.write("in.gcode", "G28\n");
    const auto run = runWpxconv({"-m", "bgcode", dir.path("missing/out.bgcode"), input});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Couldn't save output file. Path doesn't exist.\n");
}

TEST(BGCodeMode, MissingInputLeavesAnEmptyOutput) {
    ScratchDir dir;
    const std::string output = dir.write("out.bgcode", "old content");
    // A missing path and a directory must fail alike. The output starts with old content, so
    // finding it empty shows it is truncated even though no input could be loaded.
    for (const std::string& input : {dir.path("missing.gcode"), dir.root()}) {
        const auto run = runWpxconv({"-m", "bgcode", output, input});
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "Couldn't load g-code file. Path doesn't exist.\n");
        EXPECT_EQ(readFile(output), "");
    }
}

TEST(BGCodeMode, FailedWriteIsReported) {
    ScratchDir dir;
    const std::string input = dir.write("in.gcode", "G28\n");
    // /dev/full opens normally but refuses every write, so the run gets as far as 84% and never
    // reports 100%.
    const auto run = runWpxconv({"-m", "bgcode", "/dev/full", input});
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.out, "80%\n84%\n");
    EXPECT_EQ(run.err, "Couldn't write output file.\n");
}

TEST(BGCodeMode, BadLineFailsWithItsMessage) {
    ScratchDir dir;
    const std::string input = dir.write("in.gcode", "G28\nM84 X Y E\n");
    const auto run = runWpxconv({"-m", "bgcode", dir.path("out.bgcode"), input});
    EXPECT_EQ(run.status, 255);
    // The bad second line stops the run before processing completes, so not even 80% is printed.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error occured during processing file. Bad sign in g-code detected.\n");
}

TEST(BGCodeMode, ReadsAPipeWhole) {
    ScratchDir dir;
    std::string text;
    for (int i = 0; i < 25000; ++i) text += "G1 X" + std::to_string(i) + " E0.5\n";
    const std::string input = dir.write("in.gcode", text);
    ASSERT_EQ(runWpxconv({"-m", "bgcode", dir.path("direct.bgcode"), input}).out, "30%\n63%\n80%\n84%\n100%\n");

    // The word after the script becomes $0, so input, program and output are $1, $2 and $3. A pipe
    // has no size to measure against, so the two reports on the way are absent while the bytes
    // must match.
    const auto run = runProgram("/bin/sh", {"-c", "cat \"$1\" | \"$2\" -m bgcode \"$3\" /dev/stdin", "sh", input,
                                            WPXCONV_PROGRAM, dir.path("piped.bgcode")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "80%\n84%\n100%\n");
    EXPECT_EQ(readBytes(dir.path("piped.bgcode")), readBytes(dir.path("direct.bgcode")));
}

}  // namespace
