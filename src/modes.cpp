/*
 * Carries out the three conversions of the program, each from its options to a closed output file.
 * Failures leave as exceptions for the caller to report, while warnings go to the console stream
 * passed in. The BGCode and GCode modes register their progress sections first, then refuse
 * clashing paths, and only then open the output. BGCode is written while the input is still being
 * read, whereas decoded text is complete in memory before its file is opened.
 */
#include "modes.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "assemblerwpx.h"
#include "bgcodeassembler.h"
#include "constants.h"
#include "disassemblerwpx.h"
#include "distinctfiles.h"
#include "inputfile.h"
#include "linelist.h"
#include "messages.h"
#include "outputfile.h"

namespace {

// Writes the decoded text, reporting "saving" after every 10000th line from the first.
void writeDecodedLines(const LineList& lines, OutputFile& output, ProgressHandler& progress) {
    const std::string_view text = lines.text();
    std::uint64_t written = 0;
    for (std::uint64_t index = 0; index < lines.size(); index += LineList::linesPerMark) {
        const std::uint64_t lineEnd = lines.markedLineEnd(index);
        output.write(text.data() + written, lineEnd - written);
        written = lineEnd;
        const std::uint64_t percent = index * 100 / lines.size();
        progress.setProgress(Constants::savingProgressSection, static_cast<float>(percent));
    }
    output.write(text.data() + written, text.size() - written);
}

}  // namespace

void runContainerMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress,
                      std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of WPX generation. Argument will be ignored."
                << std::endl;
    }
    // The assembler registers its own progress sections and checks its own paths, so neither is
    // done here.
    AssemblerWPX(progress).assemble(loadingData, options.outputPath, options.compress);
}

void runBGCodeMode(const Options& options, ProgressHandler& progress, std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of BGCode extraction. Argument will be ignored."
                << std::endl;
    }
    progress.addProgressRecipe(Constants::processingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    BGCodeAssembler assembler(progress);

    // This must come before the output is opened: opening truncates the file, and an input under
    // the same path would be emptied before it was read.
    requireDistinctFiles({options.outputPath, options.inputPath});
    // The output is opened first, so it exists (empty) even when the input is missing.
    OutputFile output(options.outputPath);
    std::ifstream input = openInputFile(options.inputPath);
    if (!input.good()) throw std::invalid_argument(Messages::gcodeNotOpened);

    // The stream is written as it is made; a write that fails meanwhile is
    // reported once the whole stream is due.
    output.holdWriteErrors();
    // Each piece goes to the file inside the callback, so the encoded stream is never collected
    // here.
    assembler.processData(input, [&](const std::uint8_t* piece, std::size_t size) { output.write(piece, size); });
    progress.setProgress(Constants::savingProgressSection, 20);
    input.close();
    output.close();
    progress.setProgress(Constants::savingProgressSection, 100);
}

void runGCodeMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress) {
    const DisassemblerWPX disassembler(loadingData, progress);
    progress.addProgressRecipe(Constants::disassemblingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    // The screenshot is a second output, written during decoding, so its path is compared as well.
    requireDistinctFiles({options.outputPath, options.inputPath, options.screenshotPath});

    LineList lines;
    if (!disassembler.disassemble(lines, options.screenshotPath)) throw std::invalid_argument(Messages::notAContainer);

    // Opened only after the input has proved to be a container, so a refused input leaves an
    // existing output untouched.
    OutputFile output(options.outputPath);
    writeDecodedLines(lines, output, progress);
    output.close();
}
