#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bgcodeassembler.h"
#include "gzipdeflate.h"
#include "loadingdata.h"
#include "progresshandler.h"
#include "standardheader.h"

// Performs a whole container run: checks the paths, loads the previews and
// the metadata, encodes the G-code (gzip-compressed when asked) and writes
// the container. Every failure is an exception with the user's message.
class AssemblerWPX {
public:
    explicit AssemblerWPX(ProgressHandler& progress);

    void assemble(const LoadingData& loadingData, const std::string& outputPath, bool compress);

    // Throws std::invalid_argument for the first empty input path, and for
    // two of the seven paths that are the same string or name the same file.
    void checkPaths(const LoadingData& loadingData, const std::string& outputPath) const;

    void prepareProgressHandler(bool compress);

    // One gzip member of the whole stream; reports "compression". With a
    // compressor that followed the stream while it was built, only what it
    // has not done yet is left to do.
    std::vector<std::uint8_t> compressSection(const std::vector<std::uint8_t>& stream,
                                              GzipBlockCompressor* startedCompressor = nullptr) const;

    // The master header and the descriptor table for sections of these sizes, in section order.
    std::vector<std::uint8_t> generateDescriptors(const std::vector<std::uint64_t>& sectionSizes, bool compress) const;

    SectionDescriptor createDescriptor(std::uint64_t offset, std::uint64_t size, const std::string& name) const;

    // Offset of the first section: just after the descriptor table.
    std::uint64_t calculateMinOffset() const;

private:
    BGCodeAssembler bgcodeAssembler;
    ProgressHandler& progress;
    int sectionCount = sectionsNumber;
};
