#pragma once

// The three conversions between files, as the program and the library run
// them: each opens its files, registers or hands over its progress plan, and
// throws a standard exception carrying the user's message when it fails,
// leaving the files as a failed run leaves them.

#include <string>

#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"

namespace wpxconv::detail {

// A container at outputPath from the G-code, metadata and previews of the input set.
void convertToContainer(const LoadingData& loadingData, const std::string& outputPath, bool compress,
                        ProgressHandler& progress);
// The BGCode stream of the G-code at inputPath, at outputPath.
void convertToBGCode(const std::string& outputPath, const std::string& inputPath, ProgressHandler& progress);
// The G-code of the container of the input set at outputPath, and its
// screenshot at screenshotPath unless that is empty.
void convertToGCode(const LoadingData& loadingData, const std::string& outputPath, const std::string& screenshotPath,
                    ProgressHandler& progress);

}  // namespace wpxconv::detail
