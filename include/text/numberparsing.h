#pragma once

// Number conversions with exactly the results and errors of std::stoi and
// std::stof on the same text, in the classic C locale whatever the process
// locale: leading white space skipped, one sign, the conversion stopping at
// the first character that cannot continue the number. No number at all
// throws std::invalid_argument "stoi"/"stof"; a value out of range throws
// std::out_of_range "stoi"/"stof" (for floats: whenever strtof reports
// ERANGE, underflow included). Text after an embedded zero byte is ignored,
// as it is by the C functions. When index is given, it receives the number
// of characters the conversion used, leading white space included, as the
// idx argument of std::stoi and std::stof does.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wpxconv::detail {

std::int32_t parseStoi(std::string_view text, std::size_t* index = nullptr);
float parseStof(std::string_view text, std::size_t* index = nullptr);

// The plain decimal [-]digits[.digits] at the start of text, read exactly
// as std::stof reads it, when that is quick to know: at most 18 digits that
// make an integer below 2^53, not followed by an exponent or a hexadecimal
// prefix, and a value not too close to halfway between two floats. Returns
// the characters it took, or 0 (value then unspecified) when only parseStof
// can decide.
std::size_t parsePlainDecimal(std::string_view text, float& value);

// The same for the plain decimal at offset in text. The bytes of text before
// it may be read too, which lets short numbers near the end of a line be
// read eight bytes at a time; they never change the result.
std::size_t parsePlainDecimal(std::string_view text, std::size_t offset, float& value);

}  // namespace wpxconv::detail
