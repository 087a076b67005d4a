#pragma once

// The container assembler: G-code, metadata and previews into a container file.

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "container/binaryfilesource.h"
#include "format/standardheader.h"
#include "gzip/gzipdeflate.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/loadingdata.h"
#include "pipeline/progresshandler.h"
#include "system/bytesink.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

// The sections of a container besides its BGCode stream.
struct ContainerContent {
    std::vector<std::uint8_t> metadata;        // the METADATA record
    std::array<BinaryFileSource, 4> previews;  // smallest first, loaded
};

// Performs a whole container run: checks the paths, reads the previews
// through (holding only those that cannot be read twice), loads the
// metadata, encodes the G-code (gzip-compressed when asked) and writes the
// container, the BGCode section as it is made and the previews copied in
// pieces. Every failure is an exception with the user's message, and leaves
// the output empty.
class AssemblerWPX {
public:
    // The G-code is encoded, and compressed, on threadCount threads: 1 for
    // the calling thread alone (usablecores.h).
    explicit AssemblerWPX(ProgressHandler& progress, unsigned threadCount = usableCores());

    void assemble(const LoadingData& loadingData, const std::string& outputPath, bool compress);

    // Writes the container of content and the G-code read from gcode to
    // output, the BGCode section as it is made, and reports "processing",
    // "compression" when compressing, and "saving" up to 95. The progress
    // recipes are the caller's (prepareProgressHandler). Throws the
    // encoder's errors, what copying a preview throws and what writing
    // output throws; on a failure, output holds part of a container.
    void writeContainer(const ContainerContent& content, std::istream& gcode, ByteSink& output, bool compress);

    // Throws std::invalid_argument for the first empty input path, and for
    // two of the seven paths that are the same string or name the same file.
    void checkPaths(const LoadingData& loadingData, const std::string& outputPath) const;

    void prepareProgressHandler(bool compress);

    // One gzip member of the whole stream; reports "compression".
    std::vector<std::uint8_t> compressSection(const std::vector<std::uint8_t>& stream) const;
    // Completes the member of a compressor that was given the whole stream; reports "compression".
    void finishCompression(GzipBlockCompressor& compressor) const;

    // The master header and the descriptor table for sections of these sizes, in section order.
    std::vector<std::uint8_t> generateDescriptors(const std::vector<std::uint64_t>& sectionSizes, bool compress) const;

    SectionDescriptor createDescriptor(std::uint64_t offset, std::uint64_t size, const std::string& name) const;

    // Offset of the first section: just after the descriptor table.
    std::uint64_t calculateMinOffset() const;

private:
    void writeSectionsBeforeBGCode(ByteSink& output, const std::vector<std::uint8_t>& descriptors,
                                   const ContainerContent& content) const;

    BGCodeAssembler bgcodeAssembler;
    ProgressHandler& progress;
    unsigned compressionWorkers;
    int sectionCount = sectionsNumber;
};

}  // namespace wpxconv::detail
