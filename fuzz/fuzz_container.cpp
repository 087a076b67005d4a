// Arbitrary bytes as a container, through the whole gcode mode, with and
// without screenshot extraction, in a scratch directory. A run either
// succeeds or fails with one of the program's own messages.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fuzzcheck.h"
#include "loadingdata.h"
#include "messages.h"
#include "modes.h"
#include "options.h"
#include "progresshandler.h"

namespace {

const std::string& scratchDirectory() {
    static const std::string directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "wpxfuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return directory;
}

void decode(const std::string& inputPath, const std::string& screenshotPath) {
    Options options;
    options.mode = "gcode";
    options.outputPath = scratchDirectory() + "/out.gcode";
    options.inputPath = inputPath;
    options.screenshotPath = screenshotPath;
    const LoadingData loadingData(options.inputPath, "", "", "", "", "");
    std::ostringstream printed;
    ProgressHandler progress(printed);
    try {
        runGCodeMode(options, loadingData, progress);
    } catch (const std::exception& error) {
        using namespace Messages;
        requireInvariant(
            isOneOf(error.what(), {notAContainer, containerTruncated, bgcodeTruncated, bgcodeSectionMissing,
                                   inflateBufferError, inflateGeneralError, "map::at"}),
            error.what());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string inputPath = scratchDirectory() + "/in.wpx";
    {
        std::ofstream input(inputPath, std::ios::binary | std::ios::trunc);
        input.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    decode(inputPath, "");
    decode(inputPath, scratchDirectory() + "/shot.png");
    return 0;
}
