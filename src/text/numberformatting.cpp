#include "text/numberformatting.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "format/bitcast.h"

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

char* writeNineDigits(char* out, std::uint32_t value) {
    out = writeThreeDigits(out, value / 1000000);
    out = writeThreeDigits(out, value / 1000 % 1000);
    return writeThreeDigits(out, value % 1000);
}

// mantissa * 2^exponent, a whole number of up to 128 bits, written out exactly
// with no floating-point formatting from the standard library (libc++ 14 has
// none): doubled exponent times in limbs of nine decimal digits, the lowest
// first.
char* writeWholeNumber(char* out, std::uint32_t mantissa, int exponent) {
    constexpr std::uint32_t limbBase = 1000000000;
    std::array<std::uint32_t, 5> limbs{mantissa};  // 2^128 < 10^45
    std::size_t used = 1;
    for (int doubling = 0; doubling < exponent; ++doubling) {
        std::uint32_t carry = 0;
        for (std::size_t i = 0; i < used; ++i) {
            const std::uint32_t doubled = limbs[i] * 2 + carry;  // below 2 * 10^9
            limbs[i] = doubled % limbBase;
            carry = doubled / limbBase;
        }
        if (carry != 0) limbs[used++] = carry;
    }
    out = writeDecimal(out, limbs[used - 1]);
    for (std::size_t i = used - 1; i-- > 0;) out = writeNineDigits(out, limbs[i]);
    return out;
}

char* writeText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

char* writeFixed6(char* out, float value) {
    const std::uint32_t bits = bitCast<std::uint32_t>(value);
    const std::uint32_t exponentField = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    if ((bits >> 31) != 0) *out++ = '-';
    if (exponentField == 0xFF) return writeText(out, fraction == 0 ? "inf" : "nan");

    // value = mantissa * 2^exponent exactly; round mantissa * 10^6 * 2^exponent to an integer.
    const std::uint32_t mantissa = exponentField == 0 ? fraction : (fraction | 0x800000);
    const int exponent = exponentField == 0 ? -149 : static_cast<int>(exponentField) - 150;
    if (exponent > maxExactShift) return writeText(writeWholeNumber(out, mantissa, exponent), ".000000");
    const std::uint64_t scaled = std::uint64_t{mantissa} * unitsPerOne;
    std::uint64_t units = 0;
    if (exponent >= 0) {
        units = scaled << exponent;
    } else if (exponent > -64) {
        const int shift = -exponent;
        units = scaled >> shift;
        const std::uint64_t remainder = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (remainder > half || (remainder == half && (units & 1) != 0)) ++units;
    }

    out = writeWholePart(out, units / unitsPerOne);
    *out++ = '.';
    const auto sixDigits = static_cast<std::uint32_t>(units % unitsPerOne);
    out = writeThreeDigits(out, sixDigits / 1000);
    return writeThreeDigits(out, sixDigits % 1000);
}

char* writeDecimal(char* out, std::uint32_t value) { return std::to_chars(out, out + maxDecimalLength, value).ptr; }

}  // namespace wpxconv::detail
