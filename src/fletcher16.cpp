/*
 * Computes a Fletcher-16 checksum, folding both running sums modulo 255 after each block; empty
 * input gives 0xFFFF.
 */
#include "fletcher16.h"

namespace {

// Starting from at most 510 each, the sums leave sum2 at no more than 510 + 20 * 510 + 210 * 255 =
// 64260, within 16 bits.
constexpr std::uint64_t blockLength = 20;

std::uint16_t reduced(std::uint16_t sum) { return static_cast<std::uint16_t>((sum & 0xFF) + (sum >> 8)); }

}  // namespace

std::uint16_t fletcher16(const std::uint8_t* data, std::uint64_t byteCount) {
    std::uint16_t sum1 = 0xFF;
    std::uint16_t sum2 = 0xFF;
    while (byteCount > 0) {
        const std::uint64_t block = byteCount < blockLength ? byteCount : blockLength;
        byteCount -= block;
        for (std::uint64_t i = 0; i < block; ++i) {
            sum1 = static_cast<std::uint16_t>(sum1 + *data++);
            sum2 = static_cast<std::uint16_t>(sum2 + sum1);
        }
        sum1 = reduced(sum1);
        sum2 = reduced(sum2);
    }
    // One fold can leave up to 510; a second makes it fit a byte, as 0x1FE becomes 0xFF.
    sum1 = reduced(sum1);
    sum2 = reduced(sum2);
    return static_cast<std::uint16_t>((sum2 << 8) | sum1);
}
