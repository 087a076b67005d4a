// Arbitrary text through the BGCode assembler. Whatever it accepts, the
// decoder walks to the end, one line per entry, and encoding the decoded
// text again gives a stream that decodes to the same lines.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "format/bgcoderecords.h"
#include "format/messages.h"
#include "fuzzcheck.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/disassemblerwpx.h"

using namespace wpxconv::detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

bool encode(std::string_view text, Bytes& stream) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    std::istringstream input{std::string(text)};
    try {
        BGCodeAssembler(progress).processData(input, stream);
        return true;
    } catch (const std::exception& error) {
        using namespace Messages;
        requireInvariant(
            isOneOf(error.what(), {"map::at", "stoi", "stof"}) ||
                isOneOf(error.what(),
                        {badSign, numberTooBig, tooManyArguments, commentTooLong, lineTooLong, "stoi", "stof"},
                        processingErrorPrefix),
            error.what());
        return false;
    }
}

// Entries of a stream, counted from the header records alone.
std::uint64_t countEntries(const Bytes& stream) {
    std::uint64_t entries = 0;
    std::size_t position = bgCodeMasterHeaderSize;
    while (position < stream.size()) {
        requireInvariant(stream.size() - position >= headerRecordSize, "entry header cut short");
        const std::size_t entrySize = entrySizeOf(readHeader(stream.data() + position));
        requireInvariant(stream.size() - position >= entrySize, "entry body cut short");
        position += entrySize;
        ++entries;
    }
    return entries;
}

LineList decode(const Bytes& stream) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX decoder(LoadingData("", "", "", "", "", ""), progress);
    LineList lines;
    AddressSize section = {0, stream.size()};
    decoder.interpretBinaryGCode(stream, section, lines);
    requireInvariant(section.first == stream.size(), "the walk did not end at the end of the stream");
    return lines;
}

// A decoded comment that still ends in a carriage return loses it when encoded again.
bool hasCommentEndingInCarriageReturn(std::string_view text) { return text.find("\r\n") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes stream;
    if (!encode(std::string_view(reinterpret_cast<const char*>(data), size), stream)) return 0;
    const LineList lines = decode(stream);
    requireInvariant(lines.size() == countEntries(stream), "one line per entry");
    if (hasCommentEndingInCarriageReturn(lines.text())) return 0;

    Bytes again;
    requireInvariant(encode(lines.text(), again), "decoded text is refused by the encoder");
    const LineList linesAgain = decode(again);
    requireInvariant(linesAgain.size() == lines.size() && linesAgain.text() == lines.text(),
                     "decoding the re-encoded text gives other lines");
    return 0;
}
