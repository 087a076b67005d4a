/*
 * Appends a comment to the output as one entry: a header whose number is the text's length, then
 * the text itself without its ';'. A text over the limit is refused before the output grows.
 */
#include "bgcode/bgcodecommentparser.h"

#include <stdexcept>

#include "format/bgcoderecords.h"
#include "format/fletcher16.h"
#include "format/messages.h"
#include "format/serialize.h"

namespace wpxconv::detail {

// Gives a position, not a yes or no: 0 when the line starts with the ';', npos when it has none.
std::size_t BGCodeCommentParser::containsComment(std::string_view line) const { return line.find(';'); }

void BGCodeCommentParser::createComment(std::string_view comment, std::vector<std::uint8_t>& output) const {
    if (!comment.empty() && (comment.back() == '\r' || comment.back() == '\n')) comment.remove_suffix(1);
    const std::string_view text = comment.empty() ? comment : comment.substr(1);  // without the ';'
    if (text.size() > maxCommentLength) throw std::invalid_argument(Messages::commentTooLong);

    const std::size_t start = output.size();
    output.resize(start + headerRecordSize + text.size());
    std::uint8_t* entry = output.data() + start;
    HeaderBGCodeWPX header = packHeader({.code = commentCode, .number = static_cast<std::uint16_t>(text.size())});
    serializeHeader(header, entry);
    for (std::size_t i = 0; i < text.size(); ++i) entry[headerRecordSize + i] = storedCommentByte(text[i]);
    // The checksum covers everything but byte 0, the nibble's own byte.
    setChecksumNibble(header, checksumNibbleOf(fletcher16LowByte(entry + 1, headerRecordSize - 1 + text.size())));
    // The first write put the header's bytes where the checksum reads them; this one adds the
    // nibble.
    serializeHeader(header, entry);
}

}  // namespace wpxconv::detail
