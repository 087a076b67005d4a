/*
 * Each function turns one mode of operation into a single conversion call fed from the parsed
 * options. Container and BGCode mode have no use for a screenshot path, so they print a warning
 * and carry on, while G-code mode passes the path to the conversion.
 */
#include "cli/modes.h"

#include "pipeline/fileconversions.h"

namespace wpxconv::detail {

void runContainerMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress,
                      std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of WPX generation. Argument will be ignored."
                << std::endl;
    }
    convertToContainer(loadingData, options.outputPath, options.compress, progress);
}

void runBGCodeMode(const Options& options, ProgressHandler& progress, std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of BGCode extraction. Argument will be ignored."
                << std::endl;
    }
    // The output path comes first here, and the input goes by path, since this mode receives no
    // LoadingData.
    convertToBGCode(options.outputPath, options.inputPath, progress);
}

void runGCodeMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress) {
    convertToGCode(loadingData, options.outputPath, options.screenshotPath, progress);
}

}  // namespace wpxconv::detail
