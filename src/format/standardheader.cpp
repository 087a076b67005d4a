/*
 * Writes and recognises the master header of a container and reads its section descriptors, with
 * numbers stored big-endian. The check compares against a header built by the writer, so both
 * follow one layout. Descriptors are copied out as stored before their fields are converted.
 */
#include "format/standardheader.h"

#include <cstring>

#include "format/endianess.h"

namespace wpxconv::detail {

// The caller provides masterHeaderSize bytes; those after the first 8 stay zero.
void prepareMasterHeaderWPX(std::uint8_t* header) {
    std::memset(header, 0, masterHeaderSize);
    std::memcpy(header, signatureWPX, 4);  // magic
    const std::uint16_t storedVersion = bigEndianWord(fileVersion);
    std::memcpy(header + 4, &storedVersion, 2);  // version
    const std::uint16_t storedCount = bigEndianWord(sectionsNumber);
    std::memcpy(header + 6, &storedCount, 2);  // section count
}

// The whole header must match, version and section count included. The size is tested first, so
// shorter input is not read.
bool startsWithMasterHeaderWPX(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t header[masterHeaderSize];
    prepareMasterHeaderWPX(header);
    return size >= masterHeaderSize && std::memcmp(bytes, header, masterHeaderSize) == 0;
}

// Nothing is checked here: the container must hold the descriptor at index. Copying it out also
// avoids any need for alignment.
SectionDescriptor storedDescriptor(const std::uint8_t* container, std::size_t index) {
    SectionDescriptor descriptor;
    std::memcpy(&descriptor, container + descriptorPosition(index), sizeof descriptor);
    return descriptor;
}

DescriptorFields readDescriptor(const std::uint8_t* container, std::size_t index) {
    const SectionDescriptor descriptor = storedDescriptor(container, index);
    const char* const name = reinterpret_cast<const char*>(descriptor.name);
    std::uint64_t storedOffset;
    std::uint64_t storedSize;
    std::memcpy(&storedOffset, descriptor.offset, sizeof storedOffset);
    std::memcpy(&storedSize, descriptor.size, sizeof storedSize);
    // A name that fills its field has no terminating zero, so the length is capped at the field
    // size.
    return {std::string(name, strnlen(name, descriptorNameSize)),  // name
            bigEndianQWord(storedOffset),                          // offset
            bigEndianQWord(storedSize)};                           // size
}

}  // namespace wpxconv::detail
