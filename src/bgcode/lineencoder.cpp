#include "bgcode/lineencoder.h"

#include <stdexcept>
#include <string>

#include "format/bgcoderecords.h"
#include "format/messages.h"
#include "text/linereader.h"

namespace wpxconv::detail {

namespace {

// Only the start of such a line is read. A comment in it that is already
// past its limit fails as the whole line would, after the command part
// before it; any other long line is refused for its length alone.
void checkLongLine(std::string_view line) {
    const std::size_t commentStart = line.find(';');
    // The comment's text leaves out the ';' and one carriage return at its end.
    const bool commentPastLimit =
        commentStart != std::string_view::npos && line.size() - commentStart > maxCommentLength + 2;
    if (!commentPastLimit) throw std::invalid_argument(Messages::lineTooLong);
}

}  // namespace

void LineEncoder::encodeLine(std::string_view line, std::vector<std::uint8_t>& output) {
    parser.clearShortenedWords();  // a line that never reaches the parser shortens nothing
    if (line.empty() || line == "\r") return;
    try {
        if (line.size() > LineReader::maxLineLength) checkLongLine(line);
        const std::size_t commentStart = commentParser.containsComment(line);
        if (commentStart == 0) {
            commentParser.createComment(line, output);
        } else if (commentStart == std::string_view::npos) {
            parser.interpretLine(line, output);
        } else {
            parser.interpretLine(line.substr(0, commentStart), output);
            commentParser.createComment(line.substr(commentStart), output);
        }
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument(Messages::processingErrorPrefix + std::string(error.what()));
    }
}

}  // namespace wpxconv::detail
