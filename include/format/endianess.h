#pragma once

// Byte-order helpers. The toggle functions reverse the bytes of a value's
// memory image unconditionally; the bigEndian functions give the stored
// (big-endian) image of a host value on any host, and are their own inverse.

#include <bit>
#include <cstdint>

#include "format/bitcast.h"

namespace wpxconv::detail {

std::uint16_t toggleWordEndianess(std::uint16_t value);
std::uint32_t toggleQuadEndianess(std::uint32_t value);
float toggleFloatEndianess(float value);
std::uint64_t toggleQWordEndianess(std::uint64_t value);

inline constexpr bool hostIsLittleEndian = std::endian::native == std::endian::little;

inline std::uint16_t bigEndianWord(std::uint16_t value) {
    return hostIsLittleEndian ? toggleWordEndianess(value) : value;
}
inline std::uint32_t bigEndianQuad(std::uint32_t value) {
    return hostIsLittleEndian ? toggleQuadEndianess(value) : value;
}
// A float's stored image as an integer, so that no bit pattern passes through
// a floating-point register in swapped form.
inline std::uint32_t bigEndianFloatBits(float value) { return bigEndianQuad(bitCast<std::uint32_t>(value)); }
inline float floatFromBigEndianBits(std::uint32_t storedBits) {
    return bitCast<float>(bigEndianQuad(storedBits));
}
inline std::uint64_t bigEndianQWord(std::uint64_t value) {
    return hostIsLittleEndian ? toggleQWordEndianess(value) : value;
}

}  // namespace wpxconv::detail
