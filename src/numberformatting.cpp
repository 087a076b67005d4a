/*
 * Writes numbers as text into a caller's buffer and returns the position after the last character,
 * with no terminating null. Floats get six fraction digits, computed in integers where 64 bits
 * suffice and by std::to_chars otherwise. The caller provides room for maxFixed6Length or
 * maxDecimalLength characters.
 */
#include "numberformatting.h"

#include <bit>
#include <charconv>

namespace {

constexpr std::uint64_t unitsPerOne = 1000000;  // six fraction digits
// With a 24-bit mantissa, value * 10^6 fits 64 bits for binary exponents up to this.
constexpr int maxExactShift = 19;

constexpr char digitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Fills the pairs from the right and keeps leading zeros: 7812 becomes 12, 78, 00 and so reads
// "007812". The value must be below 1000000.
char* writeSixDigits(char* out, std::uint32_t value) {
    for (int pair = 2; pair >= 0; --pair) {
        const std::uint32_t twoDigits = value % 100;
        value /= 100;
        out[2 * pair] = digitPairs[2 * twoDigits];
        out[2 * pair + 1] = digitPairs[2 * twoDigits + 1];
    }
    return out + 6;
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
    // The 150 is the exponent bias of 127 plus the 23 fraction bits; subnormals have no implicit
    // leading bit and share the exponent -149.
    const int exponent = exponentField == 0 ? -149 : static_cast<int>(exponentField) - 150;
    if (exponent > maxExactShift) return writeWithToChars(out, value);
    const std::uint64_t scaled = mantissa * unitsPerOne;
    std::uint64_t units = 0;
    if (exponent >= 0) {
        // The mantissa is below 2^24 and 10^6 below 2^20, so the product is below 2^44 and a shift
        // by up to 19 keeps it below 2^63.
        units = scaled << exponent;
    } else if (exponent > -64) {
        const int shift = -exponent;
        units = scaled >> shift;
        const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        // Ties go to the even neighbour: 0.0078125 is 7812.5 units and gives 0.007812, while
        // 0.0234375 is 23437.5 and gives 0.023438.
        if (remainder > half || (remainder == half && (units & 1) != 0)) ++units;
    }

    // The sign comes from the bit, not from the rounded units, so negative zero and tiny negative
    // values give "-0.000000".
    if ((bits >> 31) != 0) *out++ = '-';
    out = std::to_chars(out, out + maxFixed6Length, units / unitsPerOne).ptr;
    *out++ = '.';
    return writeSixDigits(out, static_cast<std::uint32_t>(units % unitsPerOne));
}

char* writeDecimal(char* out, std::uint32_t value) { return std::to_chars(out, out + maxDecimalLength, value).ptr; }
