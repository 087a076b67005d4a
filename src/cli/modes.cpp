#include "cli/modes.h"

#include "pipeline/fileconversions.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

void runContainerMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress,
                      std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of WPX generation. Argument will be ignored."
                << std::endl;
    }
    convertToContainer(loadingData, options.outputPath, options.compress, progress, usableCores());
}

void runBGCodeMode(const Options& options, ProgressHandler& progress, std::ostream& console) {
    if (!options.screenshotPath.empty()) {
        console << "[WARNING] Screenshot extraction is not a part of BGCode extraction. Argument will be ignored."
                << std::endl;
    }
    convertToBGCode(options.outputPath, options.inputPath, progress, usableCores());
}

void runGCodeMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress) {
    convertToGCode(loadingData, options.outputPath, options.screenshotPath, progress, usableCores());
}

}  // namespace wpxconv::detail
