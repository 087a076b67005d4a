#pragma once

// The work of the library's conversions over a text read from a stream, a
// container read where its pieces lie and bytes handed to a sink as they
// are made, which its calls over memory wrap; the JavaScript module runs
// them on a file read in pieces. Each is the work of one library call,
// which it reports on and which the caller runs (librarycall.h), so the
// reports and the failures are the public call's.

#include <array>
#include <istream>

#include "container/sectionstream.h"
#include "library/librarycall.h"
#include "system/bytesink.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv::detail {

// encode(): the stream of the text read from gcode, to its end.
void encodeText(std::istream& gcode, const StreamSink& stream, LibraryCall& call);

// pack(): the container of the text read from gcode, the metadata text read
// from metadata and the previews, written as AssemblerWPX::writeContainer
// writes it: to a seekable sink the BGCode section goes as it is made, and
// the descriptor table is written again over the first bytes once its size
// is known; a sink that cannot seek gets the section once it is whole.
void packJob(std::istream& gcode, std::istream& metadata, const PreviewBytes& previews, bool compress,
             ByteSink& container, LibraryCall& call);

// What unpack() reads of a container, every section's place checked against
// the container's size.
struct ContainerParts {
    bool compressed = false;
    std::array<MetadataValue, wpxconv::metadataValueCount> metadata;
    // The preview sections, smallest first; (0, 0) for one the table does not name.
    std::array<AddressSize, previewCount> previews;
    // The BGCode section; (0, 0) when it holds no stream to decode.
    AddressSize bgcode;
};

// unpack() of container, but for the copies of its sections; it reports nothing.
ContainerParts readContainerParts(ContainerBytes& container);

// decode() and Container::gcode(): the text of the BGCode stream stored as
// section of container, plain or one gzip member, with the reports of
// `wpxconv -m gcode`: the whole stream is checked first, as the program
// checks it before it opens the output, then decoded to text.
void decodeSection(ContainerBytes& container, const AddressSize& section, bool compressed, ByteSink& text,
                   LibraryCall& call);

}  // namespace wpxconv::detail
