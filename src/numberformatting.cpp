#include "numberformatting.h"

#include <charconv>

namespace {

// The longest "%f" of a float: -340282346638528859811704183484516925440.000000
constexpr std::size_t maxFixed6Length = 48;

}  // namespace

void appendFixed6(std::string& text, float value) {
    // to_chars rounds the exact binary value to six places, as glibc's printf does.
    char digits[maxFixed6Length];
    const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<double>(value),
                                      std::chars_format::fixed, 6);
    text.append(digits, result.ptr);
}

void appendDecimal(std::string& text, std::uint32_t value) {
    char digits[10];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, result.ptr);
}
