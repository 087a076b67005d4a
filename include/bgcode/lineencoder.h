#pragma once

// One G-code line into its command and comment entries, with the line's errors.

#include <cstdint>
#include <string_view>
#include <vector>

#include "bgcode/bgcodecommentparser.h"
#include "bgcode/bgcodeparser.h"

namespace wpxconv::detail {

// Encodes G-code lines one at a time into their command and comment
// entries. Lines do not depend on one another, so separate encoders can
// encode separate parts of one text side by side.
class LineEncoder {
public:
    // Encodes one line (without its line feed). A line longer than
    // LineReader::maxLineLength, which is all a reader gives of it, is
    // refused with "Line is too long." unless the comment in it is already
    // too long, which is reported as for any line. An invalid-argument
    // error is rethrown with "Error occured during processing file. "
    // before its message.
    void encodeLine(std::string_view line, std::vector<std::uint8_t>& output);

    // The command encoder, for what it noticed about the last line given to encodeLine.
    const BGCodeParser& commandParser() const { return parser; }

private:
    BGCodeParser parser;
    BGCodeCommentParser commentParser;
};

}  // namespace wpxconv::detail
