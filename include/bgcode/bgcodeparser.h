#pragma once

// The command entry of a G-code line, encoded word by word and checksummed.

#include <cstdint>
#include <string_view>
#include <vector>

#include "bgcode/bgcodedataparser.h"
#include "bgcode/bgcodeheaderparser.h"
#include "bgcode/lineparsingoutput.h"
#include "bgcode/plainlineencoder.h"
#include "text/lineparser.h"

namespace wpxconv::detail {

// Encodes the command part of one G-code line into a checksummed command entry.
class BGCodeParser {
public:
    // Appends the entry of line to output. A line without words (only blanks)
    // appends nothing. Throws the encoders' errors, and std::invalid_argument
    // "Too many arguments in g-code line." for more than 15 arguments; on any
    // error output is unchanged.
    void interpretLine(std::string_view line, std::vector<std::uint8_t>& output);

    // fletcher16 of the entry's bytes without its last byte.
    std::uint16_t calculateChecksum(const LineParsingOutput& lineOutput) const;

    // A word of the last line whose number stopped before the word's end, and
    // how much of it was stored (M862.1 stored as M862).
    struct ShortenedWord {
        std::string_view word;
        std::size_t storedLength;
    };
    // The shortened words of the last line given to interpretLine; they point
    // into that line. None after clearShortenedWords.
    const std::vector<ShortenedWord>& lastShortenedWords() const { return shortenedWords; }
    void clearShortenedWords() { shortenedWords.clear(); }

private:
    PlainLineEncoder plainLineEncoder;  // most lines; the parsers below take the rest
    BGCodeHeaderParser headerParser;
    BGCodeDataParser dataParser;
    LineParser lineParser;
    std::vector<std::string_view> words;  // reused from line to line
    std::vector<ShortenedWord> shortenedWords;
};

}  // namespace wpxconv::detail
