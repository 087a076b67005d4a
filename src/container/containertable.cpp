/*
 * Reads the front of a container, its master header and descriptor table, and works out where the
 * G-code section lies. readContainerTable fetches these bytes in one read and passes them to the
 * helpers, which map the sections by name, tell whether the G-code is compressed and pick its
 * section. The helpers get a bare pointer without a length, so the whole table must be present
 * before they are called.
 */
#include "container/containertable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "format/constants.h"
#include "format/messages.h"
#include "format/standardheader.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t bgCodeNamePrefixLength = 8;  // the compression test looks at this much of a name

}  // namespace

DescriptorMap readDescriptorMap(const std::uint8_t* table) {
    DescriptorMap descriptors;
    for (std::size_t i = 0; i < sectionsNumber; ++i) {
        DescriptorFields descriptor = readDescriptor(table, i);
        // If two descriptors carry the same name, the later one replaces the earlier.
        descriptors[std::move(descriptor.name)] = {descriptor.offset, descriptor.size};
    }
    return descriptors;
}

bool namesCompressedBGCode(const std::uint8_t* table) {
    // A zero-filled name field: "BGCODE" and two zero bytes.
    char plainPrefix[bgCodeNamePrefixLength] = {};
    std::memcpy(plainPrefix, Constants::bgCodeSectionNameNormal.data(), Constants::bgCodeSectionNameNormal.size());
    const char* const compressedPrefix = Constants::bgCodeSectionNameCompressed.data();

    // The first descriptor that matches either prefix decides, even if the other kind follows.
    for (std::size_t i = 0; i < sectionsNumber; ++i) {
        const SectionDescriptor descriptor = storedDescriptor(table, i);
        if (std::memcmp(descriptor.name, plainPrefix, bgCodeNamePrefixLength) == 0) return false;
        if (std::memcmp(descriptor.name, compressedPrefix, bgCodeNamePrefixLength) == 0) return true;
    }
    throw std::runtime_error(Messages::bgcodeSectionMissing);
}

AddressSize chosenBGCodeSection(bool compressed, const DescriptorMap& descriptors) {
    const std::string& key = compressed ? Constants::bgCodeSectionNameCompressed : Constants::bgCodeSectionNameNormal;
    // The lookup needs the full name, whereas the compression test compared eight bytes of it.
    const auto found = descriptors.find(key);
    // A damaged name can pass the compression test and still name nothing: that is no empty job.
    if (found == descriptors.end()) throw std::runtime_error(Messages::bgcodeSectionMissing);
    return found->second;
}

std::optional<ContainerTable> readContainerTable(ContainerBytes& container) {
    std::vector<std::uint8_t> table(
        static_cast<std::size_t>(std::min<std::uint64_t>(container.size(), descriptorTableEnd)));
    container.read(0, table.data(), table.size());
    // The header is judged before the length: a short file of another kind gives nullopt, while
    // one that starts as a container but ends within the table is reported as truncated.
    if (!startsWithMasterHeaderWPX(table.data(), table.size())) return std::nullopt;
    if (table.size() < descriptorTableEnd) throw std::runtime_error(Messages::containerTruncated);

    ContainerTable read;
    read.sections = readDescriptorMap(table.data());
    read.compressed = namesCompressedBGCode(table.data());
    read.bgcode = chosenBGCodeSection(read.compressed, read.sections);
    return read;
}

}  // namespace wpxconv::detail
