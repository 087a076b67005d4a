/*
 * Exercises the command line parser in-process, without starting the program. A helper turns a
 * list of words into an argv array and parses it into an Options object that the test owns. Tests
 * then look at both the returned result, which carries success, help or a message, and the fields
 * filled in on the way. Rejections and help requests are tables; accepted lines have tests of
 * their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

using namespace wpxconv::detail;

namespace {

// Words are given without the program name, which is put in front here because argv starts with
// it. The insertion has to come before the pointers are collected, since it moves the strings and
// may reallocate them. The pointers stay valid through parse() because words is this function's
// own copy.
CommandLine::ParseResult parseWords(Options& options, std::vector<std::string> words) {
    words.insert(words.begin(), "wpxconv");
    std::vector<const char*> argv;
    for (const auto& word : words) argv.push_back(word.c_str());
    return describeCommandLine(options).parse(static_cast<int>(argv.size()), argv.data());
}

struct RejectCase {
    std::vector<std::string> words;
    const char* message;
};

void PrintTo(const RejectCase& testCase, std::ostream* os) {
    for (const auto& word : testCase.words) *os << word << " ";
}

class CommandLineRejects : public testing::TestWithParam<RejectCase> {};

TEST_P(CommandLineRejects, WithItsMessage) {
    Options options;
    const auto result = parseWords(options, GetParam().words);
    EXPECT_FALSE(result);
    // Help must stay unset on a rejection, also in the case where "-h" follows the unknown "-q":
    // the parse ends at the first bad word.
    EXPECT_FALSE(options.help);
    EXPECT_EQ(result.message, GetParam().message);
}

// A missing mode is reported ahead of missing paths, as the empty line shows. A word that looks
// like an option is not taken as a value, so "-m -c" lacks its argument. An option given twice is
// unrecognized the second time, under its long name too. A flag accepts no "=value", and the
// message then quotes the whole word.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandLineRejects,
    testing::Values(
        RejectCase{{}, "Expected: -m|--mode <wpx|bgcode|gcode>"},
        RejectCase{{"out", "in"}, "Expected: -m|--mode <wpx|bgcode|gcode>"},
        RejectCase{{"-m", "gcode"}, "Expected: <output>"}, RejectCase{{"-m", "gcode", "out"}, "Expected: <input>"},
        RejectCase{{"-m", "GCODE", "out", "in"}, "Value 'GCODE' not expected. Allowed values are: wpx, bgcode, gcode"},
        RejectCase{{"--mode=", "out", "in"}, "Value '' not expected. Allowed values are: wpx, bgcode, gcode"},
        RejectCase{{"out", "in", "-m"}, "Expected argument following -m"},
        RejectCase{{"-m", "gcode", "out", "in", "--extract-screenshot"},
                   "Expected argument following --extract-screenshot"},
        RejectCase{{"-m", "-c", "out", "in"}, "Expected argument following -m"},
        RejectCase{{"-m", "wpx", "o", "i", "m", "p1", "p2", "p3", "p4", "extra"}, "Unrecognized token: extra"},
        RejectCase{{"-m", "wpx", "-m", "gcode", "o", "i"}, "Unrecognized token: -m"},
        RejectCase{{"-c", "-m", "wpx", "--compress", "o", "i"}, "Unrecognized token: --compress"},
        RejectCase{{"-x", "-m", "wpx", "o", "i"}, "Unrecognized token: -x"},
        RejectCase{{"-m", "wpx", "o", "--unknown=3", "i"}, "Unrecognized token: --unknown=3"},
        RejectCase{{"-m", "wpx", "-c=yes", "o", "i"}, "Unrecognized token: -c=yes"},
        RejectCase{{"-m", "gcode", "o", "-q", "-h"}, "Unrecognized token: -q"}));

struct HelpCase {
    std::vector<std::string> words;
};

void PrintTo(const HelpCase& testCase, std::ostream* os) {
    for (const auto& word : testCase.words) *os << word << " ";
}

class CommandLineHelp : public testing::TestWithParam<HelpCase> {};

// Help counts as success although the required mode and paths are absent, and words behind it,
// such as "GCODE" or "--bogus", are not judged. A caller therefore needs isHelp() to tell it from
// a complete command line.
TEST_P(CommandLineHelp, StopsTheParseWithSuccess) {
    Options options;
    const auto result = parseWords(options, GetParam().words);
    EXPECT_TRUE(result);
    EXPECT_TRUE(result.isHelp());
    EXPECT_TRUE(options.help);
}

INSTANTIATE_TEST_SUITE_P(Words, CommandLineHelp,
                         testing::Values(HelpCase{{"-h"}}, HelpCase{{"-?"}}, HelpCase{{"--help"}},
                                         HelpCase{{"--help", "-m", "GCODE"}}, HelpCase{{"out", "-h", "--bogus"}}));

// Options may stand between positional words without using up a place: "out.wpx", "in.gcode" and
// "job.meta" still become output, input and metadata, and the last four words the previews in
// order.
TEST(CommandLine, FillsEveryValueInCompositionOrder) {
    Options options;
    const auto result = parseWords(
        options, {"out.wpx", "-c", "in.gcode", "--mode=wpx", "job.meta", "-e", "shot.png", "p1", "p2", "p3", "p4"});
    ASSERT_TRUE(result) << result.message;
    EXPECT_FALSE(result.isHelp());
    EXPECT_EQ(options.mode, "wpx");
    EXPECT_TRUE(options.compress);
    EXPECT_EQ(options.screenshotPath, "shot.png");
    EXPECT_EQ(options.outputPath, "out.wpx");
    EXPECT_EQ(options.inputPath, "in.gcode");
    EXPECT_EQ(options.metadataPath, "job.meta");
    EXPECT_EQ(options.previewPaths, (std::array<std::string, 4>{"p1", "p2", "p3", "p4"}));
}

TEST(CommandLine, ValueAfterEqualsSignAndShortName) {
    Options options;
    ASSERT_TRUE(parseWords(options, {"-m=gcode", "o", "i", "--extract-screenshot=s.png"}));
    EXPECT_EQ(options.mode, "gcode");
    EXPECT_EQ(options.screenshotPath, "s.png");
    EXPECT_FALSE(options.compress);
    // Leaving out the metadata is no parse error in this mode; the field just stays empty.
    EXPECT_EQ(options.metadataPath, "");
}

// A single dash has no option name behind it, so it fills the first positional place, the output
// path.
TEST(CommandLine, LoneDashIsAPositionalWord) {
    Options options;
    ASSERT_TRUE(parseWords(options, {"-m", "bgcode", "-", "in"}));
    EXPECT_EQ(options.outputPath, "-");
}

}  // namespace
