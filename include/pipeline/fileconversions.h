#pragma once

// The three conversions between files, as the program and the library run
// them: each opens its files, registers or hands over its progress plan,
// runs on threadCount threads (1: the calling thread alone; see
// usablecores.h), and throws a standard exception carrying the user's
// message when it fails, leaving the files as a failed run leaves them. The
// output is complete once the last report has returned: an exception that
// the report throws, the last one's included, still empties it.

#include <cstdint>
#include <string>

#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "pipeline/streamdecoding.h"
#include "system/bytesink.h"

namespace wpxconv::detail {

// A container at outputPath from the G-code, metadata and previews of the input set.
void convertToContainer(const LoadingData& loadingData, const std::string& outputPath, bool compress,
                        ProgressHandler& progress, unsigned threadCount);
// The BGCode stream of the G-code at inputPath, at outputPath.
void convertToBGCode(const std::string& outputPath, const std::string& inputPath, ProgressHandler& progress,
                     unsigned threadCount);
// The G-code of the container of the input set at outputPath, and its
// screenshot at screenshotPath unless that is empty.
void convertToGCode(const LoadingData& loadingData, const std::string& outputPath, const std::string& screenshotPath,
                    ProgressHandler& progress, unsigned threadCount);

// Writes the decoded text to output as it comes, reporting "saving" once the
// text up to the end of every 10000th line from the first is written;
// lineCount is the count the check found.
void writeDecodedText(DecodedText& text, std::uint64_t lineCount, ByteSink& output, ProgressHandler& progress);

}  // namespace wpxconv::detail
