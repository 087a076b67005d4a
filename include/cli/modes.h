#pragma once

// The three modes of the command line: the conversions of
// pipeline/fileconversions.h, with the warning the program prints for an
// option a mode does not take. Warnings go to console.

#include <ostream>

#include "cli/options.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"

namespace wpxconv::detail {

// -m wpx: a container from the G-code, metadata and previews of the input set.
void runContainerMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress,
                      std::ostream& console);
// -m bgcode: the BGCode stream of the input G-code.
void runBGCodeMode(const Options& options, ProgressHandler& progress, std::ostream& console);
// -m gcode: the G-code of the input container, and its screenshot when asked.
void runGCodeMode(const Options& options, const LoadingData& loadingData, ProgressHandler& progress);

}  // namespace wpxconv::detail
