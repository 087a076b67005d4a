#include "bgcodeassembler.h"

#include <stdexcept>
#include <string>

#include "bgcoderecords.h"
#include "bgcodestreamencoder.h"
#include "constants.h"
#include "linereader.h"
#include "messages.h"

namespace {

constexpr std::uint64_t linesPerProgressReport = 10000;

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

BGCodeAssembler::BGCodeAssembler(ProgressHandler& progress) : progress(progress) {}

std::vector<std::uint8_t> BGCodeAssembler::addMasterHeader() const {
    std::vector<std::uint8_t> header(bgCodeMasterHeaderSize, 0);
    const std::string& signature = Constants::bgCodeHeaderSignature;
    std::copy(signature.begin(), signature.end(), header.begin());  // a zero byte follows
    header[signature.size() + 1] = bgCodeVersion;
    return header;
}

std::int64_t BGCodeAssembler::getFileSize(std::istream& input) const {
    const std::streamoff start = input.tellg();
    if (start < 0) return -1;
    input.seekg(0, std::ios::end);
    const std::streamoff end = input.tellg();
    input.seekg(0, std::ios::beg);
    if (!input || end < start) {
        input.clear();
        return -1;
    }
    return end - start;
}

void BGCodeAssembler::processData(std::istream& input, std::vector<std::uint8_t>& output) {
    processData(input,
                [&](const std::uint8_t* piece, std::size_t size) { output.insert(output.end(), piece, piece + size); });
}

void BGCodeAssembler::processData(std::istream& input, const StreamSink& sink) {
    BGCodeStreamEncoder encoder(*this, sink);
    const std::int64_t size = getFileSize(input);
    std::uint64_t lineCount = 0;
    std::uint64_t bytesRead = 0;
    // The lines are read straight out of the stream's own pieces, without a copy.
    LineReader reader(input);
    std::string_view line;
    while (reader.next(line)) {
        ++lineCount;
        bytesRead += line.size() + 1;
        // Without a known size there is nothing to divide by; only the final report is made.
        if (lineCount % linesPerProgressReport == 0 && size > 0) {
            const std::uint64_t percent = bytesRead * 100 / static_cast<std::uint64_t>(size);
            progress.setProgress(Constants::processingProgressSection, static_cast<float>(percent));
        }
        encoder.encodeLine(line);
    }
    encoder.finish();
    progress.setProgress(Constants::processingProgressSection, 100);
}

void BGCodeAssembler::encodeLine(std::string_view line, std::vector<std::uint8_t>& output) {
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
