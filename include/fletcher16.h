#pragma once

#include <cstdint>

// Fletcher-16 with both sums starting at 0xFF and reduced after every block
// of 20 bytes, so a sum that is a multiple of 255 stays 0xFF: an empty input
// gives 0xFFFF. Result: (sum2 << 8) | sum1.
std::uint16_t fletcher16(const std::uint8_t* data, std::uint64_t byteCount);
