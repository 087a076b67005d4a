// Arbitrary bytes through wpxcheck's verifier, whose verdict must be the
// decoder's.
//
// As a BGCode stream: verifyStream() finds damage exactly when
// wpxconv::decode() refuses the bytes. The first fault it names is one that
// gives the decoder's error, lies no earlier than where the decoder's own
// walk stopped, and follows as many entries as that walk took; a sound
// stream's counts are the decoded text's lines and comment lines; and
// BGCodeStreamCheck, handed the bytes in pieces cut where they say, gives
// the summary of the whole, as does the report of the bytes as a .bgcode
// file.
//
// As a container: reportContainer() over MemoryBytes passes exactly when
// gcode mode's check (DisassemblerWPX::checkContainer) accepts it.
//
// Where the decoder takes nothing for no stream, or reads less than the
// verifier checks, the verifier refuses what the decoder accepts. The
// decoder's reading is the program's, and wpxcheck's reports are tested as
// they are, so these stay, and the verifier is expected to refuse, for the
// reason it gives:
// - A stream of no bytes: decode() gives an empty text for it, and so does
//   a compressed section that inflates to nothing, where the verifier says
//   that the stream ends inside its 16-byte header, as for an empty .bgcode
//   file. The encoders always write the master header.
// - A descriptor past the end of the file: the decoder reads the BGCode
//   section alone (and not even that when its offset or its size is 0),
//   the verifier checks every descriptor against the file's size.
// - A BGCode section at offset 0 with a size: the decoder takes an offset of
//   0 for no stream; the verifier reads the section, and the file there
//   starts with the container's own header, so the section holds neither a
//   stream nor a gzip member and is damaged at byte 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bgcode/bgcodedecoder.h"
#include "check/bgcodeverifier.h"
#include "container/containertable.h"
#include "container/sectionstream.h"
#include "format/messages.h"
#include "format/standardheader.h"
#include "fuzzcheck.h"
#include "pipeline/disassemblerwpx.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "system/streamcursors.h"
#include "wpxconv/wpxconv.h"

using namespace wpxconv::detail;

namespace {

constexpr std::string_view unknownCode = "unknown command code ";
constexpr std::string_view cutInMasterHeader = "the stream ends inside its 16-byte header";

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (const std::string_view prefix : prefixes) {
        if (text.starts_with(prefix)) return true;
    }
    return false;
}

// Whether the verifier's first fault, what, is one that gives the decoder's
// error. A command code of 4 to 14 is named as soon as the entry's header
// is checked, where the decoder fails on it only in a whole entry with no
// other fault: so the verifier may name it where the decoder finds the entry
// cut short or damaged.
bool givesDecoderError(std::string_view what, std::string_view decoderError) {
    if (what.starts_with(unknownCode)) return true;
    const bool cut = startsWithAny(what, {cutInMasterHeader, "an entry header is cut short", "the entry needs "});
    if (decoderError == Messages::bgcodeTruncated) return cut;
    if (decoderError == Messages::bgcodeDamaged) return !cut;
    return false;  // "map::at" is an unknown code alone
}

// What the library's decode() makes of stream: its text, or its error.
struct Decoded {
    std::string text;
    std::optional<std::string> error;
};

Decoded decodeWhole(std::span<const std::uint8_t> stream) {
    try {
        return {wpxconv::decode(stream), std::nullopt};
    } catch (const wpxconv::Error& error) {
        requireInvariant(isOneOf(error.what(), {Messages::bgcodeTruncated, Messages::bgcodeDamaged, "map::at"}),
                         error.what());
        return {"", error.what()};
    }
}

// The decoder's own walk without the text, as far as it goes: the lines it
// checked and where in the stream it stopped.
struct DecoderWalk {
    std::uint64_t lines = 0;
    std::uint64_t position = 0;
};

DecoderWalk walkWithDecoder(std::span<const std::uint8_t> stream) {
    BGCodeDecoder decoder;
    ByteInput input{stream.data(), stream.size()};
    try {
        decoder.check(input, UINT64_MAX);
        decoder.finish();
    } catch (const std::runtime_error&) {
    } catch (const std::out_of_range&) {
    }
    return {decoder.lineCount(), decoder.streamPosition()};
}

bool sameSummary(const BGCodeVerifier::StreamSummary& a, const BGCodeVerifier::StreamSummary& b) {
    if (a.entries != b.entries || a.comments != b.comments || a.commands != b.commands) return false;
    if (a.damage.has_value() != b.damage.has_value()) return false;
    return !a.damage || (a.damage->offset == b.damage->offset && a.damage->what == b.damage->what);
}

// The verdict of wpxcheck on the stream as a .bgcode file, its last line,
// names the summary's first fault at its offset in the file.
void requireSameFileVerdict(const std::uint8_t* data, std::size_t size, const BGCodeVerifier::StreamSummary& summary,
                            std::uint64_t offsetBase) {
    const std::string name = "in.bgcode";
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream report;
    const bool passes = BGCodeVerifier().reportStreamFile(file, name, report);
    const std::string verdict = summary.damage ? name + ": damaged at byte " +
                                                     std::to_string(summary.damage->offset - offsetBase) + ": " +
                                                     summary.damage->what + "\n"
                                               : name + ": checksums match\n";
    requireInvariant(passes == !summary.damage && report.str().ends_with(verdict),
                     "the file's verdict is not the stream's");
}

void checkAsStream(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t offsetBase = 1000;  // every offset the verifier gives is counted from it
    const BGCodeVerifier::StreamSummary whole = BGCodeVerifier().verifyStream(data, size, offsetBase);

    BGCodeStreamCheck check(offsetBase);
    std::size_t at = 0;
    for (const std::size_t piece : pieceSizesFor(data, size)) {
        check.add(data + at, piece);
        at += piece;
    }
    requireInvariant(sameSummary(check.finish(), whole), "the stream in pieces has another summary");
    requireInvariant(check.streamLength() == size, "the pieces' length is not the stream's");
    requireSameFileVerdict(data, size, whole, offsetBase);

    if (size == 0) {  // no stream to the decoder, a cut master header to the verifier
        requireInvariant(whole.damage && whole.damage->offset == offsetBase && whole.damage->what == cutInMasterHeader,
                         "an empty stream is not cut inside its master header");
        requireInvariant(decodeWhole({data, size}).text.empty(), "an empty stream has a text");
        return;
    }

    const Decoded decoded = decodeWhole({data, size});
    requireInvariant(whole.damage.has_value() == decoded.error.has_value(),
                     whole.damage ? "the verifier refuses a stream the decoder decodes"
                                  : "the verifier passes a stream the decoder refuses");
    const DecoderWalk walk = walkWithDecoder({data, size});
    requireInvariant(whole.entries == walk.lines, "the verifier and the decoder count other entries");
    requireInvariant(whole.entries == whole.comments + whole.commands, "comments and commands miss entries");
    if (decoded.error) {
        requireInvariant(givesDecoderError(whole.damage->what, *decoded.error), "the fault is not the decoder's");
        const std::uint64_t offset = whole.damage->offset - offsetBase;
        requireInvariant(offset >= walk.position && offset <= size, "the fault lies outside the decoder's stop");
        return;
    }
    std::uint64_t lines = 0;
    std::uint64_t commentLines = 0;
    for (std::size_t start = 0; start < decoded.text.size(); start = decoded.text.find('\n', start) + 1) {
        ++lines;
        if (decoded.text[start] == ';') ++commentLines;
    }
    requireInvariant(decoded.text.empty() || decoded.text.back() == '\n', "the text ends inside a line");
    requireInvariant(whole.entries == lines && whole.comments == commentLines,
                     "the counts are not the text's lines and comment lines");
}

// What gcode mode's check makes of container: empty when it refuses it.
std::optional<CheckedContainer> checkWithDecoder(ContainerBytes& container) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX reader(LoadingData("", "", "", "", "", ""), progress);
    try {
        return reader.checkContainer(container, "");
    } catch (const std::runtime_error& error) {
        using namespace Messages;
        requireInvariant(isOneOf(error.what(), {containerTruncated, bgcodeTruncated, bgcodeDamaged,
                                                bgcodeSectionMissing, inflateBufferError, inflateGeneralError}),
                         error.what());
    } catch (const std::out_of_range& error) {
        requireInvariant(isOneOf(error.what(), {"map::at"}), error.what());
    }
    return std::nullopt;
}

bool everyDescriptorInside(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < sectionsNumber; ++i) {
        const DescriptorFields descriptor = readDescriptor(data, i);
        if (!sectionInside(size, {descriptor.offset, descriptor.size})) return false;
    }
    return true;
}

void checkAsContainer(const std::uint8_t* data, std::size_t size) {
    const std::string name = "in.wpx";
    MemoryBytes bytes(data, size);
    std::ostringstream report;
    const bool passes = BGCodeVerifier().reportContainer(bytes, name, report);
    const std::string reported = report.str();
    const std::optional<CheckedContainer> checked = checkWithDecoder(bytes);
    if (!checked) {
        requireInvariant(!passes, "the verifier passes a container the decoder refuses");
        return;
    }
    // Accepted, so the file holds the whole table and names a BGCode section.
    const auto refusedFor = [&](std::string_view reason) {
        requireInvariant(!passes && reported.find(reason) != std::string::npos, "refused for another reason");
    };
    const AddressSize section = readContainerTable(bytes)->bgcode;
    if (!everyDescriptorInside(data, size)) {
        refusedFor(") runs past the end of the file\n");
    } else if (section.first == 0 && section.second != 0) {
        refusedFor(name + ": damaged at byte 0: ");
    } else if (checked->section.second != 0 && checked->stream.streamLength == 0) {
        refusedFor(std::string(cutInMasterHeader) + "\n");
    } else {
        requireInvariant(passes, "the verifier refuses a container the decoder accepts");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkAsStream(data, size);
    checkAsContainer(data, size);
    return 0;
}
