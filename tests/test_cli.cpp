/*
 * Runs the built program as a process and compares its exit status and both output streams with
 * exact expectations. A table of cases feeds one parameterized test, and a separate test looks at
 * the program name in the help screen. The cases cover help and rejected command lines, so no
 * conversion takes place here.
 */
#include <gtest/gtest.h>

#include "programrun.h"
#include "testnames.h"

namespace {

// Compared byte for byte, so the spaces after "--help" and the blank line at the end count too.
const std::string helpScreen =
    "USAGE:\n"
    "  wpxconv [-?|-h|--help] -m|--mode <wpx|bgcode|gcode> [-c|--compress] [-e|--extract-screenshot <screenshot>] "
    "<output> <input> [<metadata>] [<preview1>] [<preview2>] [<preview3>] [<preview4>]\n"
    "\n"
    "Display usage information.\n"
    "\n"
    "OPTIONS, ARGUMENTS:\n"
    "  -?, -h, --help          \n"
    "  -m, --mode <wpx|bgcode|gcode>\n"
    "                          Mode of operation.\n"
    "  -c, --compress          Information if compression of BGCode is on.\n"
    "  -e, --extract-screenshot <screenshot>\n"
    "                          Information where screenshot should be saved. Only works for dissasembling.\n"
    "  <output>                Path to output file.\n"
    "  <input>                 Path for input file.\n"
    "  <metadata>              Path for metadata file. Required in WPX mode.\n"
    "  <preview1>              Path for the smallest preview image. Required in WPX mode.\n"
    "  <preview2>              Path for second preview image. Required in WPX mode.\n"
    "  <preview3>              Path for third preview image. Required in WPX mode.\n"
    "  <preview4>              Path for the biggest preview image. Required in WPX mode.\n"
    "\n";

struct CliCase {
    const char* title;
    std::vector<std::string> arguments;
    int status;
    std::string out;
};

// GoogleTest finds this overload through the namespace of CliCase and shows the title instead of a
// dump of the struct's bytes.
void PrintTo(const CliCase& testCase, std::ostream* os) { *os << testCase.title; }

class CommandLineRuns : public testing::TestWithParam<CliCase> {};

TEST_P(CommandLineRuns, PrintExactlyAndExit) {
    const auto run = runWpxconv(GetParam().arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
    // Error messages are expected on standard output as well, so standard error stays empty even
    // when the status is 255.
    EXPECT_EQ(run.err, "");
}

// Words are judged from left to right: "--help" in front hides the bad mode behind it, while
// "--bogus" in front of "-h" is reported. There are seven positional places, namely output, input,
// metadata and four previews, so of eight such words the last is the unrecognized one.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, CommandLineRuns,
    testing::Values(CliCase{"help", {"-h"}, 0, helpScreen},
                    CliCase{"help wins before an error", {"--help", "-m", "GCODE", "--bogus"}, 0, helpScreen},
                    CliCase{
                        "help after an unknown word loses", {"--bogus", "-h"}, 255, "Unrecognized token: --bogus\n"},
                    CliCase{"no arguments", {}, 255, "Expected: -m|--mode <wpx|bgcode|gcode>\n"},
                    CliCase{"input missing", {"-m", "gcode", "out"}, 255, "Expected: <input>\n"},
                    CliCase{"mode in capitals",
                            {"-m", "GCODE", "o", "i"},
                            255,
                            "Value 'GCODE' not expected. Allowed values are: wpx, bgcode, gcode\n"},
                    CliCase{"eight positional words",
                            {"-m", "wpx", "1", "2", "3", "4", "5", "6", "7", "8"},
                            255,
                            "Unrecognized token: 8\n"},
                    CliCase{"option without value", {"o", "i", "--mode"}, 255, "Expected argument following --mode\n"}),
    TitleAsTestName());

TEST(CommandLineRuns, HelpNamesTheProgramByItsFileName) {
    const auto run = runProgram(WPXCONV_PROGRAM, {"-?"});
    // The 17 characters are "USAGE:" with its newline (7), two spaces, the name (7) and one space.
    // A directory left in front of the name would push it out of this range.
    EXPECT_EQ(run.out.substr(0, 17), "USAGE:\n  wpxconv ");
}

}  // namespace
