#include "format/fletcher16.h"

namespace wpxconv::detail {

namespace {

constexpr std::uint64_t blockLength = 20;

std::uint16_t reduced(std::uint16_t sum) { return static_cast<std::uint16_t>((sum & 0xFF) + (sum >> 8)); }

}  // namespace

std::uint16_t fletcher16(const std::uint8_t* data, std::uint64_t byteCount) {
    std::uint16_t sum1 = 0xFF;
    std::uint16_t sum2 = 0xFF;
    while (byteCount > 0) {
        const std::uint64_t block = byteCount < blockLength ? byteCount : blockLength;
        byteCount -= block;
        // Over a block, sum2 gains block * sum1 plus each byte weighted by how
        // many additions it still takes part in; all of it modulo 65536, as
        // the byte-by-byte sums would wrap.
        std::uint32_t byteSum = 0;
        std::uint32_t weightedSum = 0;
        for (std::uint64_t i = 0; i < block; ++i) {
            byteSum += data[i];
            weightedSum += static_cast<std::uint32_t>(block - i) * data[i];
        }
        data += block;
        sum2 = static_cast<std::uint16_t>(sum2 + block * sum1 + weightedSum);
        sum1 = static_cast<std::uint16_t>(sum1 + byteSum);
        sum1 = reduced(sum1);
        sum2 = reduced(sum2);
    }
    sum1 = reduced(sum1);
    sum2 = reduced(sum2);
    return static_cast<std::uint16_t>((sum2 << 8) | sum1);
}

std::uint8_t fletcher16LowByte(const std::uint8_t* data, std::uint64_t byteCount) {
    std::uint64_t byteSum = 0;
    for (std::uint64_t i = 0; i < byteCount; ++i) byteSum += data[i];
    return fletcher16LowByteOfSum(byteSum);
}

}  // namespace wpxconv::detail
