#pragma once

// Numbers written as the decoded text writes them.

#include <cstddef>
#include <cstdint>

namespace wpxconv::detail {

// The longest text writeFixed6 writes: "-340282346638528859811704183484516925440.000000".
inline constexpr std::size_t maxFixed6Length = 48;
inline constexpr std::size_t maxDecimalLength = 10;

// Writes exactly what the C library's "%f" prints for value widened to
// double, in the classic C locale: six fraction digits rounded from the
// exact binary value (ties to even), "-" for a set sign bit, inf and nan
// spelled as printf spells them. Returns the end of the text.
char* writeFixed6(char* out, float value);

// Writes value in plain decimal, as "%d" prints it; returns the end.
char* writeDecimal(char* out, std::uint32_t value);

}  // namespace wpxconv::detail
