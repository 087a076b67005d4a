/*
 * Turns numbers into decimal text, the common floats by integer arithmetic and a digit table.
 * writeFixed6() scales a float to a whole number of millionths, then writes the part before the
 * point and two groups of three digits. Infinities, nan and values too large for 64 bits go to
 * std::to_chars instead. The writers return the position after the last character, add no
 * terminator and rely on the caller for enough room.
 */
#include "text/numberformatting.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace wpxconv::detail {

namespace {

constexpr std::uint64_t unitsPerOne = 1000000;  // six fraction digits
// With a 24-bit mantissa, value * 10^6 fits 64 bits for binary exponents up to this.
constexpr int maxExactShift = 19;

// "000" to "999", three characters each.
constexpr std::array<char, 3000> threeDigits = [] {
    std::array<char, 3000> table{};
    for (int value = 0; value < 1000; ++value) {
        table[3 * value] = static_cast<char>('0' + value / 100);
        table[3 * value + 1] = static_cast<char>('0' + value / 10 % 10);
        table[3 * value + 2] = static_cast<char>('0' + value % 10);
    }
    return table;
}();

char* writeThreeDigits(char* out, std::uint32_t value) {
    std::memcpy(out, &threeDigits[3 * value], 3);
    return out + 3;
}

// Coordinates and feeds are mostly below 1000: those take one table lookup.
char* writeWholePart(char* out, std::uint64_t value) {
    if (value >= 1000) return std::to_chars(out, out + maxFixed6Length, value).ptr;
    const std::size_t digits = value >= 100 ? 3 : value >= 10 ? 2 : 1;
    // Skips leading zeros: 42 copies two characters from index 127, the "42" of "042".
    std::memcpy(out, &threeDigits[3 * value + 3 - digits], digits);
    return out + digits;
}

char* writeWithToChars(char* out, float value) {
    return std::to_chars(out, out + maxFixed6Length, static_cast<double>(value), std::chars_format::fixed, 6).ptr;
}

}  // namespace

char* writeFixed6(char* out, float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponentField = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    if (exponentField == 0xFF) return writeWithToChars(out, value);  // inf, nan

    // value = mantissa * 2^exponent exactly; round mantissa * 10^6 * 2^exponent to an integer.
    const std::uint64_t mantissa = exponentField == 0 ? fraction : (fraction | 0x800000);
    // 150 is the bias 127 plus 23 fraction bits: 1.0 has field 127 and becomes 8388608 * 2^-23.
    // Field 0 has no implied top bit and shares the exponent of field 1.
    const int exponent = exponentField == 0 ? -149 : static_cast<int>(exponentField) - 150;
    if (exponent > maxExactShift) return writeWithToChars(out, value);
    const std::uint64_t scaled = mantissa * unitsPerOne;
    std::uint64_t units = 0;
    if (exponent >= 0) {
        units = scaled << exponent;
    } else if (exponent > -64) {
        // Smaller exponents leave units at 0: scaled is below 2^44, so the result is far under
        // half a unit, and a shift by 64 or more would be undefined.
        const int shift = -exponent;
        units = scaled >> shift;
        const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Ties go to the even digit: 0.0078125 is 7812.5 units and gives 0.007812, while 0.0234375
        // is 23437.5 and gives 0.023438.
        if (remainder > half || (remainder == half && (units & 1) != 0)) ++units;
    }

    // Taken from the sign bit, so negative zero and tiny negative values print as -0.000000.
    if ((bits >> 31) != 0) *out++ = '-';
    out = writeWholePart(out, units / unitsPerOne);
    *out++ = '.';
    const auto sixDigits = static_cast<std::uint32_t>(units % unitsPerOne);
    out = writeThreeDigits(out, sixDigits / 1000);
    return writeThreeDigits(out, sixDigits % 1000);
}

char* writeDecimal(char* out, std::uint32_t value) { return std::to_chars(out, out + maxDecimalLength, value).ptr; }

}  // namespace wpxconv::detail
