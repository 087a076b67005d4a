#pragma once

// The one-pass encoder of the plain command lines that most jobs are made of.

#include <cstdint>
#include <string_view>
#include <vector>

namespace wpxconv::detail {

// Encodes, in one pass over the text, the command lines that almost every
// job is made of: a G, M, T or D command with up to five digits and no more
// than 15 arguments, each an upper-case letter and a plain decimal (G1
// X10.5 Y-3). The entry is byte for byte what the word-by-word encoder
// makes of the same line; any other line is declined, so that the word-by-
// word encoder, and its errors, decide it.
class PlainLineEncoder {
public:
    // Appends the entry of line (a command part without a comment) and
    // returns true, or returns false and leaves output unchanged.
    bool encode(std::string_view line, std::vector<std::uint8_t>& output) const;
};

}  // namespace wpxconv::detail
