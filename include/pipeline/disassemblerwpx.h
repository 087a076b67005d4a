#pragma once

// Containers back to G-code: the walk that checks one whole, with its
// progress, before anything is written, then its text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container/containerinput.h"
#include "container/containertable.h"
#include "container/sectionstream.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "pipeline/streamdecoding.h"
#include "system/textbuffer.h"
#include "system/usablecores.h"
#include "text/linelist.h"

namespace wpxconv::detail {

// What decoding a container needs once it is known to decode.
struct CheckedContainer {
    AddressSize section;      // the BGCode section; (0, 0) when there is no stream to decode
    bool compressed = false;  // whether section holds a gzip member; false when there is no stream
    CheckedStream stream;     // what the check found of it
};

// Turns a container back into G-code lines and can extract its largest
// preview. Every size the container declares is checked against the
// container's own size before it is used.
//
// Decoding takes two walks over the BGCode stream, neither of which holds
// its text: checkContainer() checks every entry and reports "disasseling";
// DecodedText (streamdecoding.h) over the section's stream then makes the
// text. The whole-buffer functions below are wrappers over the same walks.
class DisassemblerWPX {
public:
    // The checking walk reads ahead on a thread of its own unless
    // threadCount is 1 (usablecores.h).
    DisassemblerWPX(const LoadingData& loadingData, ProgressHandler& progress, unsigned threadCount = usableCores());

    // Checks that container decodes without an error: the master header,
    // the descriptors, and every entry of the BGCode section; for a
    // compressed one, its whole gzip member as well. Reports "disasseling"
    // for every 10000th line, from the first, with the percentage of the
    // stream before it, in the order of the lines, each as soon as that
    // percentage is certain: for a plain section, when the walk reaches the
    // line; for a compressed one, whose length only the end of its member
    // tells, a line's report is 0% once the walk has read a hundred times its
    // offset, and is made then if it is among the first 1024 marked lines and
    // every one before it is made; the others once the member has ended. A
    // sound section gets all its reports, up to a bad entry if it has one,
    // before that entry's error. A read that fails, or a member that turns
    // out damaged, leaves the walk with the reports made so far: for a plain
    // section, those of the lines before the failing read; for a compressed
    // one, only leading 0% ones. An exception the progress handler's report
    // throws that is no std::exception leaves the walk at once. When
    // screenshotPath is not empty, the "PREVIEW800X600" section, if there is
    // one, is then written there. Empty when container does not start with
    // the master header (a file of fewer than 16 bytes included). Throws
    // std::runtime_error "Container file is truncated." for a section past
    // the end, "Couldn't find bgcode section.", the inflation errors, the
    // decoder's errors (see BGCodeDecoder), the preview's and what reading
    // container throws; for a compressed section, damage to the member
    // outranks a bad entry.
    std::optional<CheckedContainer> checkContainer(ContainerBytes& container, const std::string& screenshotPath) const;

    // Reads the container at the input path and appends its G-code lines:
    // checkContainer() on it, then the text. False when it is not a
    // container. Throws as checkContainer() does, and std::invalid_argument
    // "Couldn't open binary file source." when the input does not read.
    bool disassemble(LineList& lines, std::string screenshotPath) const;

    DescriptorMap getSectionsDescriptors(const std::vector<std::uint8_t>& container) const;
    // Whether the first descriptor named like a BGCode section names the
    // compressed one; throws "Couldn't find bgcode section." when none does.
    bool getIsCompressed(const std::vector<std::uint8_t>& container) const;
    // The place of the BGCode section the compression test chose; throws
    // std::runtime_error "Couldn't find bgcode section." when no descriptor has its name.
    AddressSize getGCodeDescriptorAddressSize(bool compressed, const DescriptorMap& descriptors) const;

    // The inflated bytes of a compressed section that lies inside container.
    std::vector<std::uint8_t> decompressData(const std::vector<std::uint8_t>& container,
                                             const AddressSize& section) const;

    // Decodes the entry at position, which must start before end, appending
    // its text to line and moving position past it. Throws std::runtime_error
    // "Binary G-code data is truncated." for an entry that end cuts short and
    // std::out_of_range "map::at" for a command code of 4 to 14.
    void interpretLine(const std::vector<std::uint8_t>& data, std::uint64_t& position, std::uint64_t end,
                       TextBuffer& line) const;

    // Check, then decode, a plain or a compressed BGCode section lying
    // inside container, one line per entry, reporting "disasseling" as
    // checkContainer() does. On return section holds, for the plain walk,
    // the offset where it ended and, for the compressed one, the inflated
    // length twice.
    void interpretBinaryGCode(const std::vector<std::uint8_t>& container, AddressSize& section, LineList& lines) const;
    void interpretBinaryCompressedGCode(const std::vector<std::uint8_t>& container, AddressSize& section,
                                        LineList& lines) const;

    // The first walk over the stream of section, reporting as checkContainer() says.
    CheckedStream checkSection(ContainerBytes& container, const AddressSize& section, bool compressed) const;

private:
    // Writes the "PREVIEW800X600" section, if there is one, to screenshotPath
    // as an OutputFile is written: a failure or an interruption leaves it
    // empty. Throws std::runtime_error "Couldn't open stream to preview
    // file." when it cannot be created, "Couldn't save preview to file." when
    // it cannot be written, and what reading container throws.
    void extractScreenshot(ContainerBytes& container, const DescriptorMap& descriptors,
                           const std::string& screenshotPath) const;

    LoadingData loadingData;
    ProgressHandler& progress;
    unsigned threadCount;
};

// Appends the text of the stream of a section, checked before, to lines,
// and returns the stream's length. Throws what DecodedText throws for a
// stream checked before, "Container file changed while it was read." among
// them.
std::uint64_t appendDecodedText(ContainerBytes& container, const CheckedContainer& checked, LineList& lines);

}  // namespace wpxconv::detail
