#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "bgcodeassembler.h"
#include "gzipdeflate.h"
#include "loadingdata.h"
#include "outputfile.h"
#include "progresshandler.h"
#include "standardheader.h"

// Performs a whole container run: checks the paths, loads the previews and
// the metadata, encodes the G-code (gzip-compressed when asked) and writes
// the container, the BGCode section as it is made. Every failure is an
// exception with the user's message, and leaves the output empty.
class AssemblerWPX {
public:
    explicit AssemblerWPX(ProgressHandler& progress);

    void assemble(const LoadingData& loadingData, const std::string& outputPath, bool compress);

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
    void writeSectionsBeforeBGCode(OutputFile& output, const std::vector<std::uint8_t>& descriptors,
                                   const std::vector<std::uint8_t>& metadata,
                                   const std::array<std::vector<std::uint8_t>, 4>& previews) const;

    BGCodeAssembler bgcodeAssembler;
    ProgressHandler& progress;
    int sectionCount = sectionsNumber;
};
