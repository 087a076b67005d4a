#include "pipeline/assemblerwpx.h"

#include <array>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "container/metadataloader.h"
#include "format/constants.h"
#include "format/endianess.h"
#include "format/messages.h"
#include "gzip/gzipdeflate.h"
#include "system/distinctfiles.h"
#include "system/inputfile.h"
#include "system/outputfile.h"

namespace wpxconv::detail {

namespace {

// A change of this count must be matched in checkPaths() and writeContainer(), which list the
// previews one by one, and in the section names.
constexpr int previewCount = 4;

}  // namespace

AssemblerWPX::AssemblerWPX(ProgressHandler& progress, unsigned threadCount)
    : bgcodeAssembler(progress, threadCount), progress(progress), compressionWorkers(workersFor(threadCount)) {}

// The ranges adjoin and cover 0 to 100 either way. The flag must be the one later given to
// writeContainer(), because the compression section is registered only when it is set.
void AssemblerWPX::prepareProgressHandler(bool compress) {
    progress.addProgressRecipe(Constants::generalProgressSection, 0, 5);
    if (compress) {
        progress.addProgressRecipe(Constants::processingProgressSection, 5, 80);
        progress.addProgressRecipe(Constants::compressionProgressSection, 80, 95);
        progress.addProgressRecipe(Constants::savingProgressSection, 95, 100);
    } else {
        progress.addProgressRecipe(Constants::processingProgressSection, 5, 70);
        progress.addProgressRecipe(Constants::savingProgressSection, 70, 100);
    }
}

void AssemblerWPX::checkPaths(const LoadingData& loadingData, const std::string& outputPath) const {
    if (loadingData.getInputPath().empty()) throw std::invalid_argument(Messages::emptyGCodePath);
    if (loadingData.getMetadataPath().empty()) throw std::invalid_argument(Messages::emptyMetadataPath);
    for (int i = 0; i < previewCount; ++i) {
        if (loadingData.getPreviewPath(i).empty()) throw std::invalid_argument(Messages::emptyPreviewPath[i]);
    }

    // The output is compared together with the inputs, so that opening it cannot truncate a file
    // that is still to be read.
    const std::vector<std::string> paths = {loadingData.getInputPath(),
                                            loadingData.getMetadataPath(),
                                            loadingData.getPreviewPath(0),
                                            loadingData.getPreviewPath(1),
                                            loadingData.getPreviewPath(2),
                                            loadingData.getPreviewPath(3),
                                            outputPath};
    requireDistinctFiles(paths);
}

void AssemblerWPX::assemble(const LoadingData& loadingData, const std::string& outputPath, bool compress) {
    prepareProgressHandler(compress);
    checkPaths(loadingData, outputPath);
    OutputFile output(outputPath);

    // All four are opened before any is read, and each is read through
    // before the metadata is read, so a preview that cannot be read is the
    // error reported first; a regular file is read again when it is copied.
    ContainerContent content;
    for (int i = 0; i < previewCount; ++i) content.previews[i] = BinaryFileSource(loadingData.getPreviewPath(i));
    for (auto& preview : content.previews) preview.load();
    progress.setProgress(Constants::generalProgressSection, 25);

    std::ifstream metadataStream = openInputFile(loadingData.getMetadataPath());
    if (!metadataStream.good()) throw std::invalid_argument(Messages::metadataNotLoaded);
    MetaDataLoader(metadataValueCount).loadMetaData(metadataStream, content.metadata);
    progress.setProgress(Constants::generalProgressSection, 50);
    // The previews are in place already; their step keeps its mark.
    progress.setProgress(Constants::generalProgressSection, 75);

    std::ifstream gcodeStream = openInputFile(loadingData.getInputPath());
    if (!gcodeStream.good()) throw std::invalid_argument(Messages::gcodeNotOpened);
    writeContainer(content, gcodeStream, output, compress);
    output.close();
    progress.setProgress(Constants::savingProgressSection, 100);
    output.keep();
}

void AssemblerWPX::writeContainer(const ContainerContent& content, std::istream& gcode, ByteSink& output,
                                  bool compress) {
    // The BGCode section goes straight to a seekable output, behind a
    // descriptor table whose last size is filled in at the end; an output
    // that cannot seek needs the table first, so the section waits in memory.
    // A write that fails meanwhile is reported where the container is due.
    const auto& previews = content.previews;
    std::vector<std::uint64_t> sectionSizes = {content.metadata.size(), previews[0].byteSize(), previews[1].byteSize(),
                                               previews[2].byteSize(),  previews[3].byteSize(), 0};
    const bool inPlace = output.seekable();
    if (inPlace) {
        output.holdWriteErrors();
        writeSectionsBeforeBGCode(output, generateDescriptors(sectionSizes, compress), content);
    }
    std::vector<std::uint8_t> heldSection;
    std::uint64_t& sectionSize = sectionSizes.back();
    const auto writeSection = [&](const std::uint8_t* piece, std::size_t size) {
        sectionSize += size;
        if (inPlace) {
            output.write(piece, size);
        } else {
            heldSection.insert(heldSection.end(), piece, piece + size);
        }
    };
    std::optional<GzipBlockCompressor> compressor;
    if (compress) compressor.emplace(compressionWorkers, writeSection);
    bgcodeAssembler.processData(gcode, [&](const std::uint8_t* piece, std::size_t size) {
        if (compress) {
            compressor->add(piece, size);
        } else {
            writeSection(piece, size);
        }
    });
    if (compress) finishCompression(*compressor);
    progress.setProgress(Constants::savingProgressSection, 5);

    const std::vector<std::uint8_t> descriptors = generateDescriptors(sectionSizes, compress);
    progress.setProgress(Constants::savingProgressSection, 10);

    if (inPlace) {
        output.releaseWriteErrors();
        output.writeAt(0, descriptors.data(), descriptors.size());
    } else {
        writeSectionsBeforeBGCode(output, descriptors, content);
        output.write(heldSection.data(), heldSection.size());
    }
    output.flush();
    progress.setProgress(Constants::savingProgressSection, 95);
}

void AssemblerWPX::writeSectionsBeforeBGCode(ByteSink& output, const std::vector<std::uint8_t>& descriptors,
                                             const ContainerContent& content) const {
    output.write(descriptors.data(), descriptors.size());
    output.write(content.metadata.data(), content.metadata.size());
    for (const auto& preview : content.previews) {
        preview.copyTo([&](const std::uint8_t* piece, std::size_t size) { output.write(piece, size); });
    }
}

std::vector<std::uint8_t> AssemblerWPX::compressSection(const std::vector<std::uint8_t>& stream) const {
    std::vector<std::uint8_t> member;
    GzipBlockCompressor compressor(compressionWorkers, [&](const std::uint8_t* piece, std::size_t size) {
        member.insert(member.end(), piece, piece + size);
    });
    compressor.add(stream.data(), stream.size());
    finishCompression(compressor);
    return member;
}

// Reports to the compression section, which must have been registered with compress set. No input
// may be added to the compressor afterwards.
void AssemblerWPX::finishCompression(GzipBlockCompressor& compressor) const {
    progress.setProgress(Constants::compressionProgressSection, 5);
    progress.setProgress(Constants::compressionProgressSection, 10);
    compressor.finish();
    progress.setProgress(Constants::compressionProgressSection, 95);
    progress.setProgress(Constants::compressionProgressSection, 100);
}

std::vector<std::uint8_t> AssemblerWPX::generateDescriptors(const std::vector<std::uint64_t>& sectionSizes,
                                                            bool compress) const {
    const std::vector<std::string>& names =
        compress ? Constants::sectionNamesCompressed : Constants::sectionNamesNormal;
    std::vector<std::uint8_t> table(masterHeaderSize + descriptorSize * sectionSizes.size());
    prepareMasterHeaderWPX(table.data());

    std::uint64_t offset = calculateMinOffset();
    for (std::size_t i = 0; i < sectionSizes.size(); ++i) {
        const SectionDescriptor descriptor = createDescriptor(offset, sectionSizes[i], names.at(i));
        std::memcpy(table.data() + descriptorPosition(i), &descriptor, sizeof descriptor);
        offset += sectionSizes[i];
    }
    return table;
}

SectionDescriptor AssemblerWPX::createDescriptor(std::uint64_t offset, std::uint64_t size,
                                                 const std::string& name) const {
    SectionDescriptor descriptor;
    // A name longer than the field is cut to fit, and then fills it with no terminating null.
    std::memcpy(descriptor.name, name.data(), std::min(name.size(), descriptorNameSize));  // name
    // Numbers are stored with the most significant byte first, whatever the byte order of the
    // machine.
    const std::uint64_t storedOffset = bigEndianQWord(offset);
    std::memcpy(descriptor.offset, &storedOffset, sizeof storedOffset);  // offset
    const std::uint64_t storedSize = bigEndianQWord(size);
    std::memcpy(descriptor.size, &storedSize, sizeof storedSize);  // size
    return descriptor;
}

// The first section begins right behind the table, so sectionCount must equal the number of sizes
// given to generateDescriptors(); otherwise the offsets would not match the length of the table
// written.
std::uint64_t AssemblerWPX::calculateMinOffset() const {
    return masterHeaderSize + descriptorSize * static_cast<std::uint64_t>(sectionCount);
}

}  // namespace wpxconv::detail
