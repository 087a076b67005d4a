/*
 * Runs the command line program: main() parses the options, picks one of three conversions by the
 * mode, and turns an exception from it into a message on the error stream and a failing exit
 * status. The conversions share one progress reporter, and those that produce BGCode or text
 * register their progress sections before they report to them. Both gather their whole result in
 * memory before writing it.
 */
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assemblerwpx.h"
#include "bgcodeassembler.h"
#include "inputfile.h"
#include "constants.h"
#include "disassemblerwpx.h"
#include "linelist.h"
#include "loadingdata.h"
#include "messages.h"
#include "options.h"
#include "outputfile.h"
#include "progresshandler.h"

namespace {

// POSIX systems keep only the low eight bits of an exit status, so a shell sees 255 there.
constexpr int failureStatus = -1;

void assembleContainer(const Options& options, const LoadingData& loadingData, ProgressHandler& progress) {
    if (!options.screenshotPath.empty()) {
        std::cout << "[WARNING] Screenshot extraction is not a part of WPX generation. Argument will be ignored."
                  << std::endl;
    }
    AssemblerWPX(progress).assemble(loadingData, options.outputPath, options.compress);
}

void encodeGCodeFile(const Options& options, ProgressHandler& progress) {
    if (!options.screenshotPath.empty()) {
        std::cout << "[WARNING] Screenshot extraction is not a part of BGCode extraction. Argument will be ignored."
                  << std::endl;
    }
    progress.addProgressRecipe(Constants::processingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    BGCodeAssembler assembler(progress);

    // The output is opened first, so it exists (empty) even when the input is missing.
    OutputFile output(options.outputPath);
    std::ifstream input = openInputFile(options.inputPath);
    if (!input.good()) throw std::invalid_argument(Messages::gcodeNotOpened);

    // Holds the complete encoded stream; nothing is written until processData has returned, so an
    // exception from it leaves the output file empty.
    std::vector<std::uint8_t> stream;
    assembler.processData(input, stream);
    progress.setProgress(Constants::savingProgressSection, 20);
    output.write(stream.data(), stream.size());
    input.close();
    output.close();
    progress.setProgress(Constants::savingProgressSection, 100);
}

// Writes the decoded text, reporting "saving" after every 10000th line from the first.
void writeDecodedLines(const LineList& lines, OutputFile& output, ProgressHandler& progress) {
    const std::string_view text = lines.text();
    std::uint64_t written = 0;
    for (std::uint64_t index = 0; index < lines.size(); index += LineList::linesPerMark) {
        const std::uint64_t lineEnd = lines.markedLineEnd(index);
        output.write(text.data() + written, lineEnd - written);
        written = lineEnd;
        // Whole percents, cut by the integer division before the cast: index 10000 of 30000 lines
        // gives 33.
        const std::uint64_t percent = index * 100 / lines.size();
        progress.setProgress(Constants::savingProgressSection, static_cast<float>(percent));
    }
    // The lines after the last mark, which the loop leaves over.
    output.write(text.data() + written, text.size() - written);
}

void decodeContainer(const Options& options, const LoadingData& loadingData, ProgressHandler& progress) {
    const DisassemblerWPX disassembler(loadingData, progress);
    progress.addProgressRecipe(Constants::disassemblingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);

    LineList lines;
    if (!disassembler.disassemble(lines, options.screenshotPath)) throw std::invalid_argument(Messages::notAContainer);

    // Opening the output empties it, so this waits until decoding has succeeded; input refused
    // above does not cost the user an existing output file.
    OutputFile output(options.outputPath);
    writeDecodedLines(lines, output, progress);
    output.close();
}

}  // namespace

int main(int argc, char* argv[]) {
    Options options;
    const CommandLine commandLine = describeCommandLine(options);
    const CommandLine::ParseResult parsed = commandLine.parse(argc, argv);

    // Help comes before the check of the parse result, so a request for it that was recognised is
    // answered with status 0 even if another argument was wrong.
    if (options.help) {
        std::cout << commandLine.helpText(argc > 0 ? argv[0] : "") << std::endl;
        return 0;
    }

    ProgressHandler progress(std::cout);
    const LoadingData loadingData(options.inputPath, options.metadataPath, options.previewPaths[0],
                                  options.previewPaths[1], options.previewPaths[2], options.previewPaths[3]);

    if (!parsed) {
        std::cout << parsed.message << std::endl;
        return failureStatus;
    }

    try {
        if (options.mode == "wpx") {
            assembleContainer(options, loadingData, progress);
        } else if (options.mode == "bgcode") {
            encodeGCodeFile(options, progress);
        } else if (options.mode == "gcode") {
            decodeContainer(options, loadingData, progress);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return failureStatus;
    }
    return 0;
}
