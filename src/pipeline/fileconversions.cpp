#include "pipeline/fileconversions.h"

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "format/constants.h"
#include "format/messages.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/disassemblerwpx.h"
#include "system/distinctfiles.h"
#include "system/inputfile.h"
#include "system/outputfile.h"

namespace wpxconv::detail {

// Small pieces are gathered in the output's buffer: the text before a report
// is sent on before it, so that what the output holds at a report does not
// depend on the pieces. The first line alone may stay gathered, as in a
// buffer of a file stream.
void writeDecodedText(DecodedText& text, std::uint64_t lineCount, ByteSink& output, ProgressHandler& progress) {
    for (DecodedText::Piece piece = text.next(); !piece.text.empty(); piece = text.next()) {
        output.write(piece.text.data(), piece.text.size());
        if (piece.endsMarkedLine) {
            if (piece.markedLine > 0) output.flush();
            const std::uint64_t percent = piece.markedLine * 100 / lineCount;
            progress.setProgress(Constants::savingProgressSection, static_cast<float>(percent));
        }
    }
}

void convertToContainer(const LoadingData& loadingData, const std::string& outputPath, bool compress,
                        ProgressHandler& progress, unsigned threadCount) {
    AssemblerWPX(progress, threadCount).assemble(loadingData, outputPath, compress);
}

void convertToBGCode(const std::string& outputPath, const std::string& inputPath, ProgressHandler& progress,
                     unsigned threadCount) {
    progress.addProgressRecipe(Constants::processingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    BGCodeAssembler assembler(progress, threadCount);

    requireDistinctFiles({outputPath, inputPath});
    // The output is opened first, so it exists (empty) even when the input is missing.
    OutputFile output(outputPath);
    std::ifstream input = openInputFile(inputPath);
    if (!input.good()) throw std::invalid_argument(Messages::gcodeNotOpened);

    // The stream is written as it is made; a write that fails meanwhile is
    // reported once the whole stream is due.
    output.holdWriteErrors();
    assembler.processData(input, [&](const std::uint8_t* piece, std::size_t size) { output.write(piece, size); });
    progress.setProgress(Constants::savingProgressSection, 20);
    input.close();
    output.close();
    progress.setProgress(Constants::savingProgressSection, 100);
    output.keep();
}

void convertToGCode(const LoadingData& loadingData, const std::string& outputPath, const std::string& screenshotPath,
                    ProgressHandler& progress, unsigned threadCount) {
    const DisassemblerWPX disassembler(loadingData, progress, threadCount);
    progress.addProgressRecipe(Constants::disassemblingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    requireDistinctFiles({outputPath, loadingData.getInputPath(), screenshotPath});

    // The whole container is checked, and the screenshot written, before
    // the output is opened; the text is then made a second time as it is
    // written, its making already under way while the output opens.
    ContainerInput input(loadingData.getInputPath());
    const std::optional<CheckedContainer> checked = disassembler.checkContainer(input, screenshotPath);
    if (!checked) throw std::invalid_argument(Messages::notAContainer);

    // The member is checked again: the text written is to be the one checked.
    SectionStream stream(input, checked->section, checked->compressed);
    auto text = std::make_unique<DecodedText>(stream, workersFor(threadCount), checked->stream);
    OutputFile output(outputPath);
    writeDecodedText(*text, checked->stream.lineCount, output, progress);
    // Its threads are stopped and its buffers freed while an interruption
    // still empties the output: once the output is closed, the process
    // should end at once, or a signal meanwhile ends a run whose output is
    // complete with the signal's status.
    text.reset();
    output.close();
    output.keep();
}

}  // namespace wpxconv::detail
