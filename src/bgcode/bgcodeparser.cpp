/*
 * Encodes the command part of a line as one entry. The plain encoder tries first; a line it
 * declines is split into words, which are parsed in turn and gathered before anything reaches the
 * output. The words noted as shortened belong to the latest line only.
 */
#include "bgcode/bgcodeparser.h"

#include <array>

#include "format/bgcoderecords.h"
#include "format/fletcher16.h"

namespace wpxconv::detail {

void BGCodeParser::interpretLine(std::string_view line, std::vector<std::uint8_t>& output) {
    shortenedWords.clear();
    if (plainLineEncoder.encode(line, output)) return;

    lineParser.parseLine(line, ' ', words);
    if (words.empty()) return;

    // Note the words whose number stops early: stored, but meaning less than they say.
    const auto noteStoredLength = [&](std::string_view word, std::size_t storedLength) {
        if (storedLength < word.size()) shortenedWords.push_back({word, storedLength});
    };
    std::size_t storedLength = 0;
    LineParsingOutput lineOutput;
    HeaderBGCodeWPX header = headerParser.parseHeader(words.front(), static_cast<int>(words.size() - 1), &storedLength);
    noteStoredLength(words.front(), storedLength);
    // Set now so the checksum can be taken over the entry, and again below because the nibble
    // changes only the local header.
    lineOutput.setHeader(header);
    for (std::size_t i = 1; i < words.size(); ++i) {
        lineOutput.addData(dataParser.parseData(words[i], &storedLength));
        noteStoredLength(words[i], storedLength);
    }

    setChecksumNibble(header, checksumNibbleOf(calculateChecksum(lineOutput)));
    lineOutput.setHeader(header);
    lineOutput.getSerializedData(output);
}

std::uint16_t BGCodeParser::calculateChecksum(const LineParsingOutput& lineOutput) const {
    std::array<std::uint8_t, maxCommandEntrySize> entry;
    const std::size_t entrySize = lineOutput.serialize(entry.data());
    // The last byte is left out, as in the plain encoder, so both give a line the same nibble.
    return fletcher16(entry.data(), entrySize - 1);
}

}  // namespace wpxconv::detail
