#include "numberparsing.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string>

namespace {

constexpr std::int64_t int32Magnitude = 2147483648LL;  // |INT32_MIN|
// Up to this many digits without an exponent, a value is zero or a normal
// float, so strtof would report no range error for it.
constexpr std::size_t maxPlainDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// isspace in the C locale.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

locale_t classicLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

float parseWithStrtof(std::string_view text) {
    const std::string terminated(text);
    char* end = nullptr;
    const int savedErrno = errno;
    errno = 0;
    const float value = strtof_l(terminated.c_str(), &end, classicLocale());
    const bool outOfRange = errno == ERANGE;
    errno = savedErrno;
    if (end == terminated.c_str()) throw std::invalid_argument("stof");
    if (outOfRange) throw std::out_of_range("stof");
    return value;
}

}  // namespace

std::int32_t parseStoi(std::string_view text) {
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
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

float parseStof(std::string_view text) {
    // Fast path: [-]digits[.digits] of few digits, not followed by anything
    // that could extend the number (an exponent or a hexadecimal prefix).
    // Everything else goes to strtof itself.
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin;
    if (p < end && *p == '-') ++p;
    std::size_t digitCount = 0;
    for (; p < end && isDigit(*p); ++p) ++digitCount;
    if (p < end && *p == '.') {
        for (++p; p < end && isDigit(*p); ++p) ++digitCount;
    }
    const bool mayContinue = p < end && (*p == 'e' || *p == 'E' || *p == 'x' || *p == 'X');
    if (digitCount > 0 && digitCount <= maxPlainDigits && !mayContinue) {
        float value = 0;
        const auto [parsedEnd, error] = std::from_chars(begin, p, value, std::chars_format::fixed);
        if (error == std::errc() && parsedEnd == p) return value;
    }
    return parseWithStrtof(text);
}
