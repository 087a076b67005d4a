#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "gcodegenerator.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/disassemblerwpx.h"
#include "scratchdir.h"

using namespace wpxconv::detail;

namespace {

// Builds a container of text in a scratch directory and decodes it again.
LineList throughContainer(std::string_view text, bool compress, ScratchDir& dir) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const std::string gcode = dir.write("job.gcode", text);
    const LoadingData inputs(gcode, dir.write("job.meta", "1;2;a;b;c;3;d;e;4;5;f;g;1.5;6;h;i;2.5;7"),
                             dir.write("p1", "1"), dir.write("p2", "2"), dir.write("p3", "3"), dir.write("p4", "4"));
    AssemblerWPX(progress).assemble(inputs, dir.path("job.wpx"), compress);

    const DisassemblerWPX disassembler(LoadingData(dir.path("job.wpx"), "", "", "", "", ""), progress);
    LineList lines;
    EXPECT_TRUE(disassembler.disassemble(lines, ""));
    return lines;
}

std::size_t entryLines(const std::string& text) {
    // Every non-empty line gives one entry for its command part and one for its comment.
    std::size_t entries = 0;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t comment = line.find(';');
        const std::string command = line.substr(0, comment);
        if (command.find_first_not_of(' ') != std::string::npos) ++entries;
        if (comment != std::string::npos) ++entries;
    }
    return entries;
}

// The text a container gives back for G-code text, as the formats define
// it, built here without the encoder or the decoder: each line's command, if
// it has one, as its letter and its number in decimal, then each argument
// after a space as its letter and its value rounded to a float and printed
// with printf's "%f" in the C locale; then its comment, if it has one, on a
// line of its own from the ';' on. Blank lines give nothing. Words are cut
// at spaces, as the example job has them.
std::string decodedTextOf(const std::string& text) {
    std::string decoded;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t commentStart = line.find(';');
        std::istringstream words(line.substr(0, commentStart));
        std::string word;
        if (words >> word) {
            decoded += word.front() + std::to_string(std::stoi(word.substr(1)));
            while (words >> word) {
                char value[64];
                std::snprintf(value, sizeof value, "%f", static_cast<double>(std::strtof(word.c_str() + 1, nullptr)));
                decoded += ' ' + word.substr(0, 1) + value;
            }
            decoded += '\n';
        }
        if (commentStart != std::string::npos) decoded += line.substr(commentStart) + '\n';
    }
    return decoded;
}

// Lines of the example job and their text, worked by hand from the formats.
TEST(RoundTrip, LinesComeBackAsTheFormatsWriteThem) {
    struct Case {
        const char* line;
        const char* decoded;
    };
    constexpr Case cases[] = {
        {"M82 ;absolute extrusion mode", "M82\n;absolute extrusion mode\n"},
        {"G1 X10.1 Y20 Z0.28 F5000.0 ;Move to start position",
         "G1 X10.100000 Y20.000000 Z0.280000 F5000.000000\n;Move to start position\n"},
        {"", ""},
        {";LAYER:0", ";LAYER:0\n"},
        // 96.9071 is 96.90709686... as a float, 122.8291 is 122.82910156...
        {"G1 X96.9071 Y122.8291 E0.28468", "G1 X96.907097 Y122.829102 E0.284680\n"},
        {"G1 F2700 E-3.77665", "G1 F2700.000000 E-3.776650\n"},
        {"M106 S0 ;Turn-off fan", "M106 S0.000000\n;Turn-off fan\n"},
    };
    std::string text;
    std::string expected;
    for (const Case& testCase : cases) {
        text += std::string(testCase.line) + '\n';
        expected += testCase.decoded;
    }
    EXPECT_EQ(decodedTextOf(text), expected);  // the construction above, held to the worked lines
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ScratchDir dir;
        EXPECT_EQ(throughContainer(text, compress, dir).text(), expected);
    }
}

TEST(RoundTrip, ExampleJobComesBackAsTheFormatsWriteIt) {
    const std::string job = readFile(WPX_SOURCE_DIR "/examples/job.gcode");
    const std::string expected = decodedTextOf(job);
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "plain");
        ScratchDir dir;
        const LineList decoded = throughContainer(job, compress, dir);
        EXPECT_EQ(decoded.text(), expected);
        EXPECT_EQ(decoded.size(), entryLines(job));
    }
}

TEST(RoundTrip, DecodedTextSurvivesAnotherEncoding) {
    for (const std::uint32_t seed : {defaultGCodeSeed, defaultGCodeSeed + 1}) {
        SCOPED_TRACE("generator seed " + std::to_string(seed));
        const std::string source = generateGCodeJob(200000, seed);
        for (const bool compress : {false, true}) {
            ScratchDir dir;
            const LineList first = throughContainer(source, compress, dir);
            EXPECT_EQ(first.size(), entryLines(source));
            const LineList second = throughContainer(first.text(), compress, dir);
            EXPECT_EQ(second.size(), first.size());
            EXPECT_EQ(second.text(), first.text());
        }
    }
}

}  // namespace
