#pragma once

#include <cstdint>
#include <string>

// Appends exactly what the C library's "%f" prints for value widened to
// double, in the classic C locale: six fraction digits, "-" for a set sign
// bit, inf and nan spelled as printf spells them.
void appendFixed6(std::string& text, float value);

// Appends value in plain decimal, as "%d" prints it.
void appendDecimal(std::string& text, std::uint32_t value);
