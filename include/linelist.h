#pragma once

// The decoded G-code: an ordered list of lines held as one text, each line
// followed by a line feed, so that writing it out is one copy. The end of
// every line whose index is a multiple of linesPerMark is remembered, for
// writers that report progress at those lines.

#include <cstdint>
#include <string_view>
#include <vector>

#include "textbuffer.h"

class LineList {
public:
    static constexpr std::uint64_t linesPerMark = 10000;

    // Appends one line: writeLine appends its text, without a line feed, to the buffer it is given.
    template <typename Writer>
    void appendLine(Writer&& writeLine) {
        writeLine(content);
        content.push_back('\n');
        if (lineCount % linesPerMark == 0) markedLineEnds.push_back(content.size());
        ++lineCount;
    }

    // Sets aside room for this much text; a hint only.
    void reserveText(std::uint64_t byteCount) { content.reserve(byteCount); }

    std::uint64_t size() const { return lineCount; }
    bool empty() const { return lineCount == 0; }

    // All lines, each with its line feed.
    std::string_view text() const { return content.view(); }

    // Offset in text() just past the line feed of line index, a multiple of linesPerMark below size().
    std::uint64_t markedLineEnd(std::uint64_t index) const { return markedLineEnds.at(index / linesPerMark); }

private:
    TextBuffer content;
    std::uint64_t lineCount = 0;
    std::vector<std::uint64_t> markedLineEnds;
};
