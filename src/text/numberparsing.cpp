#include "text/numberparsing.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "format/bitcast.h"

namespace wpxconv::detail {

namespace {

constexpr std::int64_t int32Magnitude = 2147483648LL;  // |INT32_MIN|
// Up to this many digits without an exponent, a value is zero or a normal
// float, so strtof would report no range error for it.
constexpr std::size_t maxPlainDigits = 18;

// Integers below 2^53 and powers of ten up to 10^22 are exact doubles.
constexpr std::uint64_t maxExactDoubleMantissa = std::uint64_t{1} << 53;
constexpr double exactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The same powers inverted, each rounded once to double.
constexpr double inversePowersOfTen[] = {1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                         1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                         1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
// The double bits below a float's mantissa, and their value when the double
// lies exactly halfway between two floats.
constexpr std::uint64_t belowFloatMask = (std::uint64_t{1} << 29) - 1;
constexpr std::uint64_t halfwayBits = std::uint64_t{1} << 28;
// The product of the mantissa (exact below 2^53) and an inverse power
// (rounded once) is rounded once more, so it lies less than 1.5 units from
// the exact quotient: where it is within one unit of a halfway point it
// cannot tell which side the quotient is on, and a tolerance of 0 rounds
// such ties wrongly (a test holds some). Any tolerance of 1 or more is
// therefore exact; the wider one only sends a few more products to the
// division.
constexpr std::uint64_t productErrorUnits = 8;

bool nearHalfway(double value, std::uint64_t tolerance) {
    const std::uint64_t below = bitCast<std::uint64_t>(value) & belowFloatMask;
    return below - (halfwayBits - tolerance) <= 2 * tolerance;
}

// mantissa / 10^fractionDigits rounded to float, where doubles decide it:
// rounding a double near the exact quotient to float gives the correctly
// rounded float unless the double is too close to halfway between two
// floats to tell which side the exact quotient lies on. The multiplication
// is tried first; the correctly rounded division only decides ties.
bool divideExactly(std::uint64_t mantissa, std::size_t fractionDigits, float& value) {
    if (mantissa >= maxExactDoubleMantissa || fractionDigits >= std::size(exactPowersOfTen)) return false;
    const double product = static_cast<double>(mantissa) * inversePowersOfTen[fractionDigits];
    if (!nearHalfway(product, productErrorUnits)) {
        value = static_cast<float>(product);
        return true;
    }
    const double quotient = static_cast<double>(mantissa) / exactPowersOfTen[fractionDigits];
    if (nearHalfway(quotient, 0)) return false;
    value = static_cast<float>(quotient);
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::uint64_t eachByte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// The eight bytes from p, the first in the lowest byte, when they can be had
// without reading outside [readableFrom, end); those at or past end read as
// zero, which is no digit.
bool loadEight(const char* p, const char* end, const char* readableFrom, std::uint64_t& chunk) {
    if (end - p >= 8) {
        std::memcpy(&chunk, p, 8);
        return true;
    }
    if (end - readableFrom < 8 || p == end) return false;
    std::memcpy(&chunk, end - 8, 8);
    chunk >>= 8 * (8 - (end - p));
    return true;
}

// How many of the bytes, from the lowest, are ASCII digits before the first
// that is not. Adding 0x46 sets the top bit of a byte above '9', subtracting
// 0x30 that of a byte below '0', and either sets it for a byte of 0x80 or
// more. A carry or borrow crosses only from a byte so flagged into the bytes
// above it, so the lowest flag is exact.
unsigned leadingDigitCount(std::uint64_t chunk) {
    const std::uint64_t nonDigits = ((chunk + eachByte(0x46)) | (chunk - eachByte(0x30))) & eachByte(0x80);
    return static_cast<unsigned>(std::countr_zero(nonDigits)) / 8;
}

// The number written by the lowest count (1 to 8) bytes of chunk, all digits,
// the lowest byte the most significant: the digits are moved to the top,
// under zero bytes that act as leading zeros, and combined in pairs, then
// fours, then all eight.
std::uint64_t digitsValue(std::uint64_t chunk, unsigned count) {
    std::uint64_t digits = (chunk - eachByte('0')) << (8 * (8 - count));
    digits = digits * 10 + (digits >> 8);
    return (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

constexpr std::uint64_t powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// The digits[.digits] of a number: their extent and what they make.
struct DigitRun {
    std::size_t length = 0;  // the point included
    std::size_t digitCount = 0;
    std::size_t fractionDigits = 0;
    std::uint64_t mantissa = 0;  // all the digits, the point left out
};

// The digit run from p on, with up to seven digits before the point and seven
// after it, read eight bytes at a time: the integer digits, then the fraction
// digits after the point; when there are eight digits or fewer, they are put
// side by side and combined at once. False when either part may be longer,
// or when eight bytes cannot be had inside [readableFrom, end).
bool scanEightAtATime(const char* p, const char* end, const char* readableFrom, DigitRun& run) {
    std::uint64_t integerChunk = 0;
    if (!loadEight(p, end, readableFrom, integerChunk)) return false;
    const unsigned integerDigits = leadingDigitCount(integerChunk);
    if (integerDigits == 8) return false;
    run.digitCount = integerDigits;
    run.length = integerDigits;
    if (static_cast<char>(integerChunk >> (8 * integerDigits)) != '.') {
        run.mantissa = integerDigits == 0 ? 0 : digitsValue(integerChunk, integerDigits);
        return true;
    }

    const char* const fraction = p + integerDigits + 1;
    run.length += 1;
    std::uint64_t fractionChunk = 0;
    if (fraction == end) {  // "5." at the very end
        run.mantissa = integerDigits == 0 ? 0 : digitsValue(integerChunk, integerDigits);
        return true;
    }
    if (!loadEight(fraction, end, readableFrom, fractionChunk)) return false;
    const unsigned fractionDigits = leadingDigitCount(fractionChunk);
    if (fractionDigits == 8) return false;
    const unsigned digitCount = integerDigits + fractionDigits;
    if (digitCount == 0) {
        run.mantissa = 0;
    } else if (digitCount <= 8) {
        const std::uint64_t integerBytes = (std::uint64_t{1} << (8 * integerDigits)) - 1;
        run.mantissa = digitsValue((integerChunk & integerBytes) | (fractionChunk << (8 * integerDigits)), digitCount);
    } else {  // both parts have two digits or more
        run.mantissa = digitsValue(integerChunk, integerDigits) * powersOfTen[fractionDigits] +
                       digitsValue(fractionChunk, fractionDigits);
    }
    run.digitCount = digitCount;
    run.fractionDigits = fractionDigits;
    run.length += fractionDigits;
    return true;
}

// Appends the decimal digits from p on to mantissa (wrapping when there are
// too many to matter) and returns the first non-digit.
const char* accumulateDigits(const char* p, const char* end, std::uint64_t& mantissa) {
    for (; p < end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9) break;
        mantissa = mantissa * 10 + digit;
    }
    return p;
}

// The digit run from p on, a digit at a time.
DigitRun scanDigits(const char* const start, const char* const end) {
    // Locals only: the digits are read through a char pointer, which may
    // alias anything, so a mantissa kept in the result would be stored and
    // reloaded for every digit.
    std::uint64_t mantissa = 0;
    const char* p = accumulateDigits(start, end, mantissa);
    std::size_t digitCount = static_cast<std::size_t>(p - start);
    std::size_t fractionDigits = 0;
    if (p < end && *p == '.') {
        const char* const fractionStart = ++p;
        p = accumulateDigits(p, end, mantissa);
        fractionDigits = static_cast<std::size_t>(p - fractionStart);
        digitCount += fractionDigits;
    }
    return {static_cast<std::size_t>(p - start), digitCount, fractionDigits, mantissa};
}

// isspace in the C locale.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

float parseWithStrtof(std::string_view text, std::size_t* index) {
    const std::string terminated(text);
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const float value = strtof_l(terminated.c_str(), &end, classicLocale());
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == terminated.c_str()) throw std::invalid_argument("stof");
    if (outOfRange) throw std::out_of_range("stof");
    if (index != nullptr) *index = static_cast<std::size_t>(end - terminated.c_str());
    return value;
}

}  // namespace

std::int32_t parseStoi(std::string_view text, std::size_t* index) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

    const std::size_t firstDigit = i;
    std::int64_t magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        if (!overflow) {
            magnitude = magnitude * 10 + (text[i] - '0');
            overflow = magnitude > int32Magnitude;
        }
    }
    if (i == firstDigit) throw std::invalid_argument("stoi");
    if (overflow || (!negative && magnitude == int32Magnitude)) throw std::out_of_range("stoi");
    if (index != nullptr) *index = i;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::size_t parsePlainDecimal(std::string_view text, std::size_t offset, float& value) {
    const char* const begin = text.data() + offset;
    const char* const end = text.data() + text.size();
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    // Most numbers are read eight bytes at a time; long ones, and those in a
    // short text, a digit at a time.
    DigitRun run;
    const bool readAtOnce = std::endian::native == std::endian::little && scanEightAtATime(p, end, text.data(), run);
    if (!readAtOnce) run = scanDigits(p, end);
    p += run.length;
    // An exponent or a hexadecimal prefix could make strtof read on; and
    // with no digit, or too many, the plain reading does not apply.
    if (p < end && ((*p | 0x20) == 'e' || (*p | 0x20) == 'x')) return 0;
    if (run.digitCount - 1 >= maxPlainDigits) return 0;
    if (!divideExactly(run.mantissa, run.fractionDigits, value)) return 0;
    if (negative) value = -value;
    return static_cast<std::size_t>(p - begin);
}

std::size_t parsePlainDecimal(std::string_view text, float& value) { return parsePlainDecimal(text, 0, value); }

float parseStof(std::string_view text, std::size_t* index) {
    // Plain decimals are read here, exactly; everything else, and the rare
    // plain decimal that doubles cannot round with certainty, by strtof.
    float value = 0;
    const std::size_t length = parsePlainDecimal(text, value);
    if (length == 0) return parseWithStrtof(text, index);
    if (index != nullptr) *index = length;
    return value;
}

}  // namespace wpxconv::detail
