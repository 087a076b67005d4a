#pragma once

// The Fletcher-16 checksum behind every entry's checksum nibble.

#include <cstdint>

namespace wpxconv::detail {

// Fletcher-16 with both sums starting at 0xFF and reduced after every block
// of 20 bytes, so a sum that is a multiple of 255 stays 0xFF: an empty input
// gives 0xFFFF. Result: (sum2 << 8) | sum1.
std::uint16_t fletcher16(const std::uint8_t* data, std::uint64_t byteCount);

// The low byte of fletcher16 (its first sum), without the second sum: the
// byte sum modulo 255, with a multiple of 255 given as 0xFF. It is all a
// checksum nibble needs.
std::uint8_t fletcher16LowByte(const std::uint8_t* data, std::uint64_t byteCount);

// The same low byte for data whose bytes add up to byteSum. The first sum
// starts at 0xFF and only grows, and a block adds at most 20 * 255 to it, so
// it never wraps, and its reductions keep it in 1..255 and congruent to 0xFF
// plus the bytes, modulo 255.
inline constexpr std::uint8_t fletcher16LowByteOfSum(std::uint64_t byteSum) {
    return static_cast<std::uint8_t>((byteSum + 0xFF - 1) % 255 + 1);
}

}  // namespace wpxconv::detail
