#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <string_view>
#include <vector>

namespace wpxconv::detail {

// Reads a text stream line by line, a line feed ending each line, with the
// lines std::getline would give (the line feed not kept, a last line without
// one still a line), but through a block buffer instead of a string per line.
// A line longer than maxLineLength bytes is never held whole, so an endless
// line cannot exhaust memory: only its first maxLineLength + 1 bytes are
// given, and the rest of it is skipped.
class LineReader {
public:
    // Far longer than any line the binary form can store.
    static constexpr std::size_t maxLineLength = std::size_t{1} << 20;

    // Reads the stream itself.
    explicit LineReader(std::istream& input);
    // Is handed the text by append(), in pieces cut anywhere.
    LineReader();

    // Takes as much of text as there is room for, and returns how much;
    // next() then gives the lines that text completes.
    std::size_t append(std::string_view text);
    // No more text comes: the last line is given even without its line feed.
    void endInput() { exhausted = true; }

    // The next line; the view stays valid until the next call. False at the
    // end of the input, and, for appended text, when the rest of a line is
    // still to come. Throws std::runtime_error "Couldn't read input file."
    // when a read fails other than by reaching the end, which must not pass
    // for the end of the job.
    bool next(std::string_view& line) {
        // Almost every line ends inside the buffer and is given here; the rest take the long way.
        const char* const data = buffer.data();
        const void* const lineFeed = std::memchr(data + searchFrom, '\n', filled - searchFrom);
        if (lineFeed == nullptr || skippingCutLine) return nextAfterRefills(line);
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data);
        give(lineStart, lineEnd - lineStart, line);
        lineStart = searchFrom = lineEnd + 1;
        return true;
    }

private:
    bool nextAfterRefills(std::string_view& line);
    // Hands out the line of length bytes at start, cut after maxLineLength + 1 bytes.
    void give(std::size_t start, std::size_t length, std::string_view& line) const {
        line = std::string_view(buffer.data() + start, std::min(length, maxLineLength + 1));
    }
    // Moves what is not handed out yet to the start, growing the buffer when it is full.
    void makeRoom();
    void refill();

    std::istream* input = nullptr;
    std::vector<char> buffer;
    std::size_t lineStart = 0;   // first byte not yet handed out
    std::size_t searchFrom = 0;  // bytes before this hold no line feed
    std::size_t filled = 0;
    bool exhausted = false;
    bool skippingCutLine = false;  // the start of the current line was given cut; drop up to its line feed
};

}  // namespace wpxconv::detail
