/*
 * Parses the command line, runs the mode it names and turns the outcome into an exit status. A
 * help request is answered before a parse error is looked at, and exceptions thrown by a mode end
 * up on standard error.
 */
#include <algorithm>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/options.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "system/interruptions.h"
#include "system/standarddescriptors.h"

using namespace wpxconv::detail;

namespace {

// POSIX shells see this as status 255.
constexpr int failureStatus = -1;

}  // namespace

int main(int argc, char* argv[]) {
    // Comes before any file is opened: on POSIX a new file gets the lowest free descriptor, which
    // could be 0, 1 or 2 if one of those was closed.
    openClosedStandardDescriptors();
    installInterruptionHandlers();
    Options options;
    // The options are filled in through this object during parse, so options has to outlive it.
    const CommandLine commandLine = describeCommandLine(options);
    const CommandLine::ParseResult parsed = commandLine.parse(argc, argv);

    if (options.help) {
        std::cout << commandLine.helpText(argc > 0 ? argv[0] : "") << std::endl;
        return 0;
    }

    // Progress lines and warnings printed into one of the run's own files would corrupt it.
    std::ostream silent(nullptr);
    std::vector<std::string> runFiles = {options.outputPath, options.screenshotPath, options.inputPath,
                                         options.metadataPath};
    runFiles.insert(runFiles.end(), options.previewPaths.begin(), options.previewPaths.end());
    const bool printsIntoRunFile = std::any_of(runFiles.begin(), runFiles.end(), isStandardOutput);
    // A stream built on a null buffer discards what is written to it, so the modes can print
    // without asking where the output goes.
    std::ostream& console = printsIntoRunFile ? silent : std::cout;
    ProgressHandler progress(console);
    const LoadingData loadingData(options.inputPath, options.metadataPath, options.previewPaths[0],
                                  options.previewPaths[1], options.previewPaths[2], options.previewPaths[3]);

    if (!parsed) {
        std::cout << parsed.message << std::endl;
        return failureStatus;
    }

    try {
        if (options.mode == "wpx") {
            runContainerMode(options, loadingData, progress, console);
        } else if (options.mode == "bgcode") {
            runBGCodeMode(options, progress, console);
        } else if (options.mode == "gcode") {
            runGCodeMode(options, loadingData, progress);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return failureStatus;
    }
    return 0;
}
