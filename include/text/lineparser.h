#pragma once

// A line cut into the words between its delimiters.

#include <string_view>
#include <vector>

namespace wpxconv::detail {

// Splits text into the maximal runs of characters other than the delimiter.
class LineParser {
public:
    // Replaces tokens with the runs of line, after dropping one carriage
    // return at its very end. The views point into line.
    void parseLine(std::string_view line, char delimiter, std::vector<std::string_view>& tokens) const;
};

}  // namespace wpxconv::detail
