#pragma once

// The container layout: a 16-byte master header, a table of six 32-byte
// section descriptors, then the sections back to back.

#include <cstddef>
#include <cstdint>
#include <string>

namespace wpxconv::detail {

inline const char* const signatureWPX = "WPX\n";  // only its four characters are stored
inline constexpr std::uint16_t sectionsNumber = 6;
inline constexpr std::uint16_t fileVersion = 1;

inline constexpr std::size_t masterHeaderSize = 16;
inline constexpr std::size_t descriptorNameSize = 16;
inline constexpr std::size_t descriptorTableOffset = masterHeaderSize;

// One entry of the descriptor table, held exactly as stored.
struct SectionDescriptor {
    std::uint8_t name[descriptorNameSize] = {};  // ASCII, zero-filled; no terminator at 16 bytes
    std::uint8_t offset[8] = {};                 // big-endian: first byte of the section in the file
    std::uint8_t size[8] = {};                   // big-endian: length of the section
};

inline constexpr std::size_t descriptorSize = 32;
static_assert(sizeof(SectionDescriptor) == descriptorSize);

inline constexpr std::size_t descriptorTableEnd = descriptorTableOffset + descriptorSize * sectionsNumber;

// Where descriptor index lies in the container.
inline constexpr std::size_t descriptorPosition(std::size_t index) {
    return descriptorTableOffset + index * descriptorSize;
}

// A descriptor as a reader sees it: the name up to its first zero byte (16
// bytes at most), and the offset and size in host order.
struct DescriptorFields {
    std::string name;
    std::uint64_t offset;
    std::uint64_t size;
};

// Descriptor index of a container whose first descriptorTableEnd bytes are
// at container: as stored, and read into its fields.
SectionDescriptor storedDescriptor(const std::uint8_t* container, std::size_t index);
DescriptorFields readDescriptor(const std::uint8_t* container, std::size_t index);

// Fills 16 bytes with the master header: the signature, the version and the
// section count (big-endian 16-bit each), then eight zero bytes.
void prepareMasterHeaderWPX(std::uint8_t* header);
// Whether the size bytes at bytes start with that master header.
bool startsWithMasterHeaderWPX(const std::uint8_t* bytes, std::size_t size);

}  // namespace wpxconv::detail
