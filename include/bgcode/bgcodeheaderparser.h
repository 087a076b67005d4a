#pragma once

// The header record of a command word: its letter's code and its number.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/bgcoderecords.h"

namespace wpxconv::detail {

inline constexpr std::uint8_t noCommandCode = 0xFF;
inline constexpr std::uint32_t maxCommandNumber = 0xFFFF;

// The 4-bit code of a command letter (G, M, T, D), or noCommandCode.
std::uint8_t commandCodeOf(char letter);

// Encodes the command word of a line (G1, M104) into a header record.
class BGCodeHeaderParser {
public:
    // The record of word with argumentCount in its count bits and checksum
    // nibble 0. Throws std::out_of_range "map::at" for a letter other than
    // G, M, T, D; std::invalid_argument "Bad sign in g-code detected." for a
    // bare letter; the errors of std::stoi for the number; and
    // std::invalid_argument "Argument has too big value." above 65535 or below 0.
    // When storedLength is given, it receives how much of word the record
    // holds: less than its size when the number stops early (G1.5 is G1).
    HeaderBGCodeWPX parseHeader(std::string_view word, int argumentCount, std::size_t* storedLength = nullptr) const;
};

}  // namespace wpxconv::detail
