/*
 * Reverses the byte order of 16-, 32- and 64-bit values whatever the host's own order is, so
 * 0x1234 becomes 0x3412.
 */
#include "format/endianess.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace wpxconv::detail {

namespace {

template <typename Value>
Value reversedBytes(Value value) {
    // Going through a byte array with memcpy keeps to the aliasing rules, which reading a float
    // through an integer pointer would break.
    std::array<unsigned char, sizeof(Value)> image;
    std::memcpy(image.data(), &value, sizeof(Value));
    std::reverse(image.begin(), image.end());
    std::memcpy(&value, image.data(), sizeof(Value));
    return value;
}

}  // namespace

std::uint16_t toggleWordEndianess(std::uint16_t value) { return __builtin_bswap16(value); }

std::uint32_t toggleQuadEndianess(std::uint32_t value) { return __builtin_bswap32(value); }

float toggleFloatEndianess(float value) { return reversedBytes(value); }

std::uint64_t toggleQWordEndianess(std::uint64_t value) { return __builtin_bswap64(value); }

}  // namespace wpxconv::detail
