#include <gtest/gtest.h>

#include <sstream>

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
