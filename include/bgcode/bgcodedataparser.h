#pragma once

// The argument record of one argument word of a command line.

#include <cstddef>
#include <string_view>

#include "format/bgcoderecords.h"

namespace wpxconv::detail {

// Encodes one argument word of a line (X10.5) into an argument record.
class BGCodeDataParser {
public:
    // Throws std::invalid_argument "Bad sign in g-code detected." for a bare
    // letter or a first character outside 'A' to 'Z', and the errors of
    // std::stof for the value. When storedLength is given, it receives how
    // much of word the record holds (E17,4 is E17).
    DataBGCodeWPX parseData(std::string_view word, std::size_t* storedLength = nullptr) const;
};

}  // namespace wpxconv::detail
