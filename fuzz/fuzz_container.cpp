// Arbitrary bytes as a container, through the whole gcode mode, with and
// without screenshot extraction, in a scratch directory. A run either fails
// with one of the program's own messages and leaves no output behind, or
// writes what a plain entry-by-entry walk over the whole section gives: the
// streaming walks, their pieces and their threads change nothing.
//
// The text of an accepted container is then packed again, in memory, plain
// and compressed: when it encodes, both containers decode to one text, and
// packing that text once more decodes to it again.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/modes.h"
#include "cli/options.h"
#include "format/messages.h"
#include "fuzzcheck.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/disassemblerwpx.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "system/bytesink.h"

using namespace wpxconv::detail;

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

// The text of a container decoded in memory, as the gcode mode makes it.
std::string decodeInMemory(const Bytes& container) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX reader(LoadingData("", "", "", "", "", ""), progress);
    MemoryBytes bytes(container);
    const std::optional<CheckedContainer> checked = reader.checkContainer(bytes, "");
    requireInvariant(checked.has_value(), "a container packed in memory does not read as one");
    LineList lines;
    appendDecodedText(bytes, *checked, lines);
    return std::string(lines.text());
}

// A container of text with empty metadata and previews; nothing when the text does not encode.
std::optional<Bytes> packInMemory(const std::string& text, bool compress) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    std::istringstream gcode(text);
    MemorySink sink;
    try {
        AssemblerWPX(progress).writeContainer(ContainerContent{}, gcode, sink, compress);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {  // a word whose number does not fit (stof)
        return std::nullopt;
    }
    return sink.takeBytes();
}

void requireStableRepacking(const std::string& text) {
    const std::optional<Bytes> plain = packInMemory(text, false);
    const std::optional<Bytes> compressed = packInMemory(text, true);
    requireInvariant(plain.has_value() == compressed.has_value(), "the text packs one way and not the other");
    if (!plain) return;
    const std::string repacked = decodeInMemory(*plain);
    requireInvariant(decodeInMemory(*compressed) == repacked, "plain and compressed containers decode apart");
    const std::optional<Bytes> again = packInMemory(repacked, false);
    requireInvariant(again.has_value(), "decoded text does not encode again");
    requireInvariant(decodeInMemory(*again) == repacked, "decoding after encoding is not stable");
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
            isOneOf(error.what(), {notAContainer, containerTruncated, bgcodeTruncated, bgcodeDamaged,
                                   bgcodeSectionMissing, inflateBufferError, inflateGeneralError, "map::at"}),
            error.what());
        requireInvariant(!std::filesystem::exists(options.outputPath), "a failed run left an output");
        return;
    }
    const std::string text = readWhole(options.outputPath);
    requireInvariant(text == textOfWholeSection(container), "the output is not the text of the whole section");
    if (screenshotPath.empty()) requireStableRepacking(text);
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
