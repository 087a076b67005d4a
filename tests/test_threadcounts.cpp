// The program on one core, on two and on all it may use: the work is spread
// over the cores and joined in order, so every output byte, progress line,
// message and exit status is the same, an error in the first or the last
// piece of the work included.

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <vector>

#include "containerbuilder.h"
#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"
#include "system/usablecores.h"

namespace {

const std::string examples = WPX_SOURCE_DIR "/examples/";

struct Outcome {
    ProgramRun run;
    std::vector<std::uint8_t> output;
};

// Output to standard output, which is a pipe: what was sent before a
// failure stays sent.
const std::string toPipe = "/dev/stdout";

// The run of the program on the given cores ("" for all of them).
Outcome runOnCores(const std::string& cores, const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<std::string> words = {"-c", "set -o pipefail; \"$@\" | cat", "bash"};
    if (!cores.empty()) words.insert(words.end(), {"taskset", "-c", cores});
    words.push_back(WPXCONV_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    Outcome outcome{runProgram("/bin/bash", words), {}};
    if (output != toPipe) outcome.output = readBytes(output);
    return outcome;
}

// Whether this process may use cores 0 and 1, to compare one and two of them with all.
bool hasTwoCores() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_ISSET(0, &allowed) && CPU_ISSET(1, &allowed);
}

void expectSameOnEveryCoreCount(const std::vector<std::string>& arguments, const std::string& output) {
    const Outcome one = runOnCores("0", arguments, output);
    for (const std::string cores : {"0,1", ""}) {
        SCOPED_TRACE(cores.empty() ? "all cores" : "cores " + cores);
        const Outcome many = runOnCores(cores, arguments, output);
        EXPECT_EQ(many.run.status, one.run.status);
        // Standard output holds the stream where it is the output.
        EXPECT_TRUE(many.run.out == one.run.out)
            << many.run.out.size() << " bytes printed against " << one.run.out.size() << ":\n"
            << many.run.out.substr(0, 200);
        EXPECT_EQ(many.run.err, one.run.err);
        EXPECT_TRUE(many.output == one.output) << "the outputs differ";
    }
}

// Generated jobs of several MiB, many pieces of work each, and a bad line
// (stof) where the first piece starts, at a line with a progress report, and
// last.
struct Inputs {
    ScratchDir dir;
    std::string job = generateGCodeJob(3 << 20);
    std::vector<std::string> paths = {
        examples + "job.gcode",
        dir.write("job.gcode", job),
        dir.write("other.gcode", generateGCodeJob(2 << 20, 7)),
        dir.write("bad-first.gcode", "G28\nG1 X1\nG1 Xq\n" + job),
        dir.write("bad-marked.gcode", badLine(job, 20000)),
        dir.write("bad-last.gcode", job + "G1 Xq"),
    };

    // job with its line number lineNumber (from 1) replaced by a bad one.
    static std::string badLine(const std::string& text, std::size_t lineNumber) {
        std::size_t start = 0;
        for (std::size_t line = 1; line < lineNumber; ++line) start = text.find('\n', start) + 1;
        return text.substr(0, start) + "G1 Xq" + text.substr(text.find('\n', start));
    }
};

TEST(AnyCoreCount, EncodesAlike) {
    if (!hasTwoCores()) GTEST_SKIP() << "cores 0 and 1 are not both ours";
    Inputs inputs;
    for (const std::string& input : inputs.paths) {
        for (const std::string mode : {"bgcode", "wpx", "wpx -c"}) {
            SCOPED_TRACE(mode + " of " + input);
            const std::string output = inputs.dir.path("out");
            expectSameOnEveryCoreCount(encodingArguments(mode, output, input), output);
        }
        SCOPED_TRACE("bgcode to a pipe, of " + input);
        expectSameOnEveryCoreCount({"-m", "bgcode", toPipe, input}, toPipe);
    }
}

// The stream of a job ending with "G28", with the command code of its first
// or its last entry made one that has no letter (map::at).
struct Streams {
    Bytes sound;
    Bytes badFirst;
    Bytes badLast;
};

Streams streamsOf(Inputs& inputs) {
    const std::string gcode = inputs.dir.write("decode.gcode", inputs.job + "G28\n");
    const std::string stream = inputs.dir.path("decode.bgcode");
    EXPECT_EQ(runWpxconv({"-m", "bgcode", stream, gcode}).status, 0);
    Streams streams{readBytes(stream), {}, {}};
    // An entry's second byte holds its argument count and, low, its code.
    streams.badFirst = streams.sound;
    streams.badFirst[16 + 1] = static_cast<std::uint8_t>((streams.badFirst[16 + 1] & 0xF0) | 0x05);
    streams.badLast = streams.sound;
    const std::size_t last = streams.badLast.size() - 4;  // "G28": C0 00 00 1C
    EXPECT_EQ(streams.badLast[last + 3], 0x1C);
    streams.badLast[last + 1] = 0x05;
    return streams;
}

TEST(AnyCoreCount, DecodesAlike) {
    if (!hasTwoCores()) GTEST_SKIP() << "cores 0 and 1 are not both ours";
    Inputs inputs;
    const Streams streams = streamsOf(inputs);
    for (const bool compressed : {false, true}) {
        for (const auto& [name, stream] :
             {std::pair{"sound", &streams.sound}, std::pair{"bad first", &streams.badFirst},
              std::pair{"bad last", &streams.badLast}}) {
            SCOPED_TRACE(std::string(name) + (compressed ? ", compressed" : ", plain"));
            const std::string container =
                inputs.dir.write("job.wpx", buildContainer(usualSections(*stream, compressed)));
            const std::string output = inputs.dir.path("decoded.gcode");
            expectSameOnEveryCoreCount({"-m", "gcode", output, container}, output);
            expectSameOnEveryCoreCount({"-m", "gcode", toPipe, container}, toPipe);
        }
    }
}

// A host may move the process between calls: the cores are read at each.
TEST(UsableCores, FollowTheAffinityAtEachCall) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (!hasTwoCores()) GTEST_SKIP() << "needs cores 0 and 1";
    const unsigned before = wpxconv::detail::usableCores();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(1, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned onOne = wpxconv::detail::usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(onOne, 1u);
    EXPECT_EQ(wpxconv::detail::usableCores(), before);
    EXPECT_GE(before, 2u);
}

}  // namespace
