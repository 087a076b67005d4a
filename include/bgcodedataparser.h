#pragma once

#include <string_view>

#include "bgcoderecords.h"

// Encodes one argument word of a line (X10.5) into an argument record.
class BGCodeDataParser {
public:
    // Throws std::invalid_argument "Bad sign in g-code detected." for a bare
    // letter or a first character outside 'A' to 'Z', and the errors of
    // std::stof for the value.
    DataBGCodeWPX parseData(std::string_view word) const;
};
