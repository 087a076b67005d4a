#include "bgcode/bgcodecommentparser.h"

#include <cstring>
#include <stdexcept>

#include "format/bgcoderecords.h"
#include "format/endianess.h"
#include "format/fletcher16.h"
#include "format/messages.h"

namespace wpxconv::detail {

namespace {

// Comment bytes are stored shifted down by this much, so a space is 0.
constexpr std::uint8_t commentByteOffset = 0x20;

}  // namespace

std::size_t BGCodeCommentParser::containsComment(std::string_view line) const { return line.find(';'); }

void BGCodeCommentParser::createComment(std::string_view comment, std::vector<std::uint8_t>& output) const {
    if (!comment.empty() && (comment.back() == '\r' || comment.back() == '\n')) comment.remove_suffix(1);
    const std::string_view text = comment.empty() ? comment : comment.substr(1);  // without the ';'
    if (text.size() > maxCommentLength) throw std::invalid_argument(Messages::commentTooLong);

    const std::size_t start = output.size();
    output.resize(start + headerRecordSize + text.size());
    std::uint8_t* entry = output.data() + start;
    entry[0] = headerCodeID << 5;  // kind, checksum nibble filled in below
    entry[1] = commentCode;        // argument count 0, code 15
    const std::uint16_t storedLength = bigEndianWord(static_cast<std::uint16_t>(text.size()));
    std::memcpy(entry + 2, &storedLength, sizeof storedLength);
    for (std::size_t i = 0; i < text.size(); ++i) {
        entry[headerRecordSize + i] = static_cast<std::uint8_t>(text[i] - commentByteOffset);
    }
    // The checksum covers everything but byte 0.
    entry[0] |= fletcher16LowByte(entry + 1, headerRecordSize - 1 + text.size()) & 0x0F;
}

}  // namespace wpxconv::detail
