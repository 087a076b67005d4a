// Runs of the built program under a limit on its address space (RLIMIT_AS),
// set by prlimit before it starts, as ulimit -v sets it on a shared machine:
// at the least limit under which a mode works on one core, it works on all
// of them, with the same output bytes, messages and status as without the
// limit: where memory is short a run takes the one-thread paths.

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gcodegenerator.h"
#include "programrun.h"
#include "scratchdir.h"
#include "system/usablecores.h"

using wpxconv::detail::usableCores;

namespace {

// The least limit under which one core works is found to this step, as
// prlimit sets it: a run's mappings grow in pages, its buffers by far more.
constexpr std::uint64_t limitStep = std::uint64_t{256} << 10;
// Where the search starts: below the program's own mappings and libraries
// no run starts, and past the upper end every mode has always worked.
constexpr std::uint64_t lowestLimit = std::uint64_t{4} << 20;
constexpr std::uint64_t highestLimit = std::uint64_t{32} << 20;

struct Outcome {
    ProgramRun run;
    std::vector<std::uint8_t> output;
    std::vector<std::uint8_t> screenshot;
};

// The first core this process may run on, for a run on one core.
int firstCore() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &allowed)) return core;
    }
    return 0;
}

// The program's run, under the limit unless limit is 0, on one core or all of them.
Outcome runUnder(std::uint64_t limit, bool oneCore, const std::vector<std::string>& arguments,
                 const std::string& output, const std::string& screenshot) {
    std::vector<std::string> words;
    if (limit > 0) words.insert(words.end(), {"prlimit", "--as=" + std::to_string(limit), "--"});
    if (oneCore) words.insert(words.end(), {"taskset", "-c", std::to_string(firstCore())});
    words.push_back(WPXCONV_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    Outcome outcome{runProgram("/usr/bin/env", words), readBytes(output), {}};
    if (!screenshot.empty()) outcome.screenshot = readBytes(screenshot);
    return outcome;
}

void expectSame(const Outcome& limited, const Outcome& unlimited) {
    EXPECT_EQ(limited.run.status, unlimited.run.status) << limited.run.err;
    EXPECT_EQ(limited.run.out, unlimited.run.out);
    EXPECT_EQ(limited.run.err, unlimited.run.err);
    EXPECT_TRUE(limited.output == unlimited.output) << "the outputs differ";
    EXPECT_TRUE(limited.screenshot == unlimited.screenshot) << "the screenshots differ";
}

TEST(MemoryLimit, EveryModeWorksOnAllCoresUnderTheLimitOneCoreWorksUnder) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers set aside far more address space than any limit here";
#endif
    if (runProgram("/usr/bin/env", {"prlimit", "--as=" + std::to_string(highestLimit), "true"}).status != 0) {
        GTEST_SKIP() << "prlimit cannot set a limit on the address space";
    }
    ScratchDir dir;
    // Several jobs and blocks for every pool: text of 128 to 256 KiB a job,
    // 128 KiB of stream a block and a job to decode.
    const std::string job = dir.write("job.gcode", generateGCodeJob(4 << 20));
    const std::vector<std::string> encodings = {"bgcode", "wpx", "wpx -c"};
    for (const std::string mode : {"wpx", "wpx -c"}) {
        const std::string container = dir.path(mode == "wpx" ? "plain.wpx" : "compressed.wpx");
        ASSERT_EQ(runWpxconv(encodingArguments(mode, container, job)).status, 0);
    }
    struct Case {
        std::string mode;
        std::vector<std::string> arguments;
        std::string screenshot;  // "" for none
    };
    const std::string output = dir.path("out");
    const std::string screenshot = dir.path("shot.png");
    std::vector<Case> cases;
    for (const std::string& mode : encodings) cases.push_back({mode, encodingArguments(mode, output, job), ""});
    for (const std::string container : {"plain.wpx", "compressed.wpx"}) {
        cases.push_back(
            {"gcode of " + container, {"-m", "gcode", output, dir.path(container), "-e", screenshot}, screenshot});
    }

    const bool severalCores = usableCores() > 1;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        const Outcome unlimited = runUnder(0, false, testCase.arguments, output, testCase.screenshot);
        ASSERT_EQ(unlimited.run.status, 0) << unlimited.run.err;
        const auto worksOnOneCore = [&](std::uint64_t limit) {
            return runUnder(limit, true, testCase.arguments, output, testCase.screenshot).run.status == 0;
        };
        ASSERT_TRUE(worksOnOneCore(highestLimit)) << "not even under " << (highestLimit >> 20) << " MiB";
        // Bisected: fails under failing (or is the lowest tried), works under working.
        std::uint64_t failing = lowestLimit - limitStep;
        std::uint64_t working = highestLimit;
        while (working - failing > limitStep) {
            const std::uint64_t middle = failing + (working - failing) / limitStep / 2 * limitStep;
            (worksOnOneCore(middle) ? working : failing) = middle;
        }
        SCOPED_TRACE("under " + std::to_string(working >> 10) + " KiB, the least one core works under");
        {
            SCOPED_TRACE("one core");
            expectSame(runUnder(working, true, testCase.arguments, output, testCase.screenshot), unlimited);
        }
        if (severalCores) {
            SCOPED_TRACE("all " + std::to_string(usableCores()) + " cores");
            expectSame(runUnder(working, false, testCase.arguments, output, testCase.screenshot), unlimited);
        }
    }
    if (!severalCores) GTEST_SKIP() << "one core only: the runs on all cores are runs on one";
}

#ifdef WPX_HAVE_ISAL
constexpr bool inflatesWithIsal = true;
#else
constexpr bool inflatesWithIsal = false;
#endif

// ISA-L's library takes address space of its own, so it is loaded only by a
// run that inflates a member or makes a CRC-32: gcode mode. The dynamic
// loader's own trace (LD_DEBUG) names every library it maps.
TEST(MemoryLimit, OnlyARunThatDecodesLoadsTheInflationLibrary) {
    ScratchDir dir;
    const std::string job = dir.write("job.gcode", generateGCodeJob(64 << 10));
    const std::string plain = dir.path("plain.wpx");
    const std::string compressed = dir.path("compressed.wpx");
    ASSERT_EQ(runWpxconv(encodingArguments("wpx", plain, job)).status, 0);
    ASSERT_EQ(runWpxconv(encodingArguments("wpx -c", compressed, job)).status, 0);
    struct Case {
        std::string mode;
        std::vector<std::string> arguments;
        bool decodes;
    };
    const std::string output = dir.path("out");
    const std::vector<Case> cases = {
        {"bgcode", encodingArguments("bgcode", output, job), false},
        {"wpx", encodingArguments("wpx", output, job), false},
        {"wpx -c", encodingArguments("wpx -c", output, job), false},
        {"gcode of a plain container", {"-m", "gcode", output, plain}, true},
        {"gcode of a compressed container", {"-m", "gcode", output, compressed}, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.mode);
        const std::filesystem::path traces = dir.path("trace-" + std::to_string(&testCase - cases.data()));
        std::filesystem::create_directory(traces);
        std::vector<std::string> words = {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + (traces / "loader").string(),
                                          WPXCONV_PROGRAM};
        words.insert(words.end(), testCase.arguments.begin(), testCase.arguments.end());
        const ProgramRun run = runProgram("/usr/bin/env", words);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string trace;
        for (const auto& file : std::filesystem::directory_iterator(traces)) trace += readFile(file.path().string());
        ASSERT_NE(trace.find("libz.so"), std::string::npos) << "no trace of the libraries mapped";
        EXPECT_EQ(trace.find("libisal") != std::string::npos, inflatesWithIsal && testCase.decodes) << trace;
    }
}

}  // namespace
