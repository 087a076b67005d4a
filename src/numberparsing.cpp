#include "numberparsing.h"

#include <locale.h>
#include <stdlib.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <stdexcept>
#include <string>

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
// A product of two rounded doubles is within a few units of the exact value.
constexpr std::uint64_t productErrorUnits = 8;

bool nearHalfway(double value, std::uint64_t tolerance) {
    const std::uint64_t below = std::bit_cast<std::uint64_t>(value) & belowFloatMask;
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

// The extent of a plain decimal [-]digits[.digits] at the start of a text:
// one of few enough digits to be a normal float or zero, and not followed by
// anything that could extend it for strtof (an exponent or a hexadecimal
// prefix). Its length is 0 when the text does not start with one.
struct PlainDecimal {
    std::size_t length = 0;
    std::uint64_t mantissa = 0;  // all its digits, the point left out
    std::size_t fractionDigits = 0;
    bool negative = false;
};

PlainDecimal scanPlainDecimal(std::string_view text) {
    // Locals only: the digits are read through a char pointer, which may
    // alias anything, so a mantissa kept in the result would be stored and
    // reloaded for every digit.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::uint64_t mantissa = 0;
    const char* const integerStart = p;
    p = accumulateDigits(p, end, mantissa);
    std::size_t digitCount = static_cast<std::size_t>(p - integerStart);
    std::size_t fractionDigits = 0;
    if (p < end && *p == '.') {
        const char* const fractionStart = ++p;
        p = accumulateDigits(p, end, mantissa);
        fractionDigits = static_cast<std::size_t>(p - fractionStart);
        digitCount += fractionDigits;
    }
    const bool mayContinue = p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X');
    if (digitCount == 0 || digitCount > maxPlainDigits || mayContinue) return {};
    return {static_cast<std::size_t>(p - begin), mantissa, fractionDigits, negative};
}

// from_chars of the whole text as a fixed-point number.
bool readFixedExactly(std::string_view text, float& value) {
    const char* const end = text.data() + text.size();
    const auto [parsedEnd, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return error == std::errc() && parsedEnd == end;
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

std::size_t parsePlainDecimal(std::string_view text, float& value) {
    const PlainDecimal decimal = scanPlainDecimal(text);
    if (decimal.length == 0 || !divideExactly(decimal.mantissa, decimal.fractionDigits, value)) return 0;
    if (decimal.negative) value = -value;
    return decimal.length;
}

float parseStof(std::string_view text, std::size_t* index) {
    // Plain decimals are read here, exactly; the rare one too close to
    // halfway between two floats for doubles to decide is left to from_chars,
    // and everything else to strtof itself.
    float value = 0;
    std::size_t length = parsePlainDecimal(text, value);
    if (length == 0) {
        const std::size_t plainLength = scanPlainDecimal(text).length;
        if (plainLength == 0 || !readFixedExactly(text.substr(0, plainLength), value)) {
            return parseWithStrtof(text, index);
        }
        length = plainLength;
    }
    if (index != nullptr) *index = length;
    return value;
}
