#include "text/lineparser.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace wpxconv::detail {

namespace {

constexpr std::uint64_t lowBits = 0x0101010101010101ULL;
constexpr std::uint64_t highBits = 0x8080808080808080ULL;

// The first wanted byte in [p, end), or end. Words are short, so eight bytes
// are tested at a time in a register rather than by a library search per word.
const char* findByte(const char* p, const char* end, char wanted) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = lowBits * static_cast<unsigned char>(wanted);
        for (; end - p >= 8; p += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            const std::uint64_t difference = chunk ^ pattern;
            // Flags every zero byte of difference; only flags above the lowest
            // true one can be false, so the lowest flag is exact.
            const std::uint64_t zeroBytes = (difference - lowBits) & ~difference & highBits;
            if (zeroBytes != 0) return p + std::countr_zero(zeroBytes) / 8;
        }
    }
    while (p < end && *p != wanted) ++p;
    return p;
}

}  // namespace

void LineParser::parseLine(std::string_view line, char delimiter, std::vector<std::string_view>& tokens) const {
    tokens.clear();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const char* p = line.data();
    const char* const end = p + line.size();
    while (true) {
        while (p < end && *p == delimiter) ++p;
        if (p == end) return;
        const char* const start = p;
        p = findByte(p, end, delimiter);
        tokens.emplace_back(start, static_cast<std::size_t>(p - start));
    }
}

}  // namespace wpxconv::detail
