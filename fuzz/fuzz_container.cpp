// Arbitrary bytes as a container, through the whole gcode mode, with and
// without screenshot extraction, in a scratch directory. A run either fails
// with one of the program's own messages and leaves no output behind, or
// writes what a plain entry-by-entry walk over the whole section gives: the
// streaming walks, their pieces and their threads change nothing.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "disassemblerwpx.h"
#include "fuzzcheck.h"
#include "loadingdata.h"
#include "messages.h"
#include "modes.h"
#include "options.h"
#include "progresshandler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string& scratchDirectory() {
    static const std::string directory = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "wpxfuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return directory;
}

std::string readWhole(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
}

// The text of an accepted container, one whole entry at a time over the
// whole (inflated) section.
std::string textOfWholeSection(const Bytes& container) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX reader(LoadingData("", "", "", "", "", ""), progress);
    const DescriptorMap descriptors = reader.getSectionsDescriptors(container);
    const bool compressed = reader.getIsCompressed(container);
    const AddressSize section = reader.getGCodeDescriptorAddressSize(compressed, descriptors);
    if (section.first == 0 || section.second == 0) return "";
    const Bytes stream = compressed ? reader.decompressData(container, section)
                                    : Bytes(container.begin() + static_cast<long>(section.first),
                                            container.begin() + static_cast<long>(section.first + section.second));
    TextBuffer text;
    for (std::uint64_t position = 16; position < stream.size();) {
        reader.interpretLine(stream, position, stream.size(), text);
        text.push_back('\n');
    }
    return std::string(text.view());
}

void decode(const Bytes& container, const std::string& inputPath, const std::string& screenshotPath) {
    Options options;
    options.mode = "gcode";
    options.outputPath = scratchDirectory() + "/out.gcode";
    options.inputPath = inputPath;
    options.screenshotPath = screenshotPath;
    std::filesystem::remove(options.outputPath);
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
        requireInvariant(!std::filesystem::exists(options.outputPath), "a failed run left an output");
        return;
    }
    requireInvariant(readWhole(options.outputPath) == textOfWholeSection(container),
                     "the output is not the text of the whole section");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string inputPath = scratchDirectory() + "/in.wpx";
    {
        std::ofstream input(inputPath, std::ios::binary | std::ios::trunc);
        input.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const Bytes container(data, data + size);
    decode(container, inputPath, "");
    decode(container, inputPath, scratchDirectory() + "/shot.png");
    return 0;
}
