#pragma once

// The values of one run's command line and the composition that fills them.

#include <array>
#include <string>

#include "cli/commandline.h"

namespace wpxconv::detail {

struct Options {
    bool help = false;
    std::string mode;
    bool compress = false;
    std::string screenshotPath;
    std::string outputPath;
    std::string inputPath;
    std::string metadataPath;
    std::array<std::string, 4> previewPaths;  // smallest first
};

// The program's command line, bound to options; the returned parser refers
// to options, which must outlive it.
CommandLine describeCommandLine(Options& options);

}  // namespace wpxconv::detail
