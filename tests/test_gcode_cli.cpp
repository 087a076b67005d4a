#include <gtest/gtest.h>

#include "containerbuilder.h"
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
         buildContainer(usualSections(hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00 C0 05 00 01"), false)),
         "map::at"},
        {"renamed section", buildContainer(renamed), "Couldn't find bgcode section."},
    };
    for (const auto& testCase : cases) {
        ScratchDir dir;
        const std::string output = dir.write("out.gcode", "kept");
        const auto run = runWpxconv({"-m", "gcode", output, dir.write("in.wpx", testCase.container)});
        EXPECT_EQ(run.status, 255) << testCase.title;
        EXPECT_EQ(run.err, testCase.message + "\n") << testCase.title;
        EXPECT_EQ(readFile(output), "kept") << testCase.title;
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

}  // namespace
