#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "loadingdata.h"
#include "options.h"
#include "progresshandler.h"

namespace {

constexpr int failureStatus = -1;

void runNotYetAvailable(const std::string& mode) {
    throw std::runtime_error("Mode " + mode + " is not available in this build.");
}

}  // namespace

int main(int argc, char* argv[]) {
    Options options;
    const CommandLine commandLine = describeCommandLine(options);
    const CommandLine::ParseResult parsed = commandLine.parse(argc, argv);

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
        runNotYetAvailable(options.mode);
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
        return failureStatus;
    }
    return 0;
}
