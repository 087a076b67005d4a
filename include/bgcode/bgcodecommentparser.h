#pragma once

// The comment entry of a G-code line: where its comment starts, and the entry it is stored as.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace wpxconv::detail {

// Finds the comment of a G-code line and encodes it as a comment entry.
class BGCodeCommentParser {
public:
    // Position of the first ';' in line, or npos.
    std::size_t containsComment(std::string_view line) const;

    // Appends the entry of comment (text from a ';' to the end of its line),
    // after dropping one carriage return or line feed at its end. Throws
    // std::invalid_argument "Comment is too long." when more than 65535 bytes
    // follow the ';'; output is then unchanged.
    void createComment(std::string_view comment, std::vector<std::uint8_t>& output) const;
};

}  // namespace wpxconv::detail
