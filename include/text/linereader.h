#pragma once

// G-code text read line by line, and the one way a line too long to hold is cut.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <istream>
#include <string_view>
#include <vector>

namespace wpxconv::detail {

// How every reader of lines gives a line longer than maxLineLength bytes:
// its first longestGiven bytes as a line of their own, and the rest of it,
// up to and including its line feed, dropped as it comes in. Holds whether
// such a rest is being dropped.
class LineCut {
public:
    // Far longer than any line the binary form can store.
    static constexpr std::size_t maxLineLength = std::size_t{1} << 20;
    static constexpr std::size_t longestGiven = maxLineLength + 1;

    // How much of a line of length bytes is given.
    static constexpr std::size_t givenLength(std::size_t length) { return std::min(length, longestGiven); }
    // Whether a line whose line feed has not come yet, heldLength bytes of
    // it held, is given now, cut: nothing that follows can change it.
    static constexpr bool cutsUnended(std::size_t heldLength) { return heldLength >= longestGiven; }

    // A line was just given cut: the text that follows is its rest.
    void startDroppingRest() { droppingRest = true; }
    bool dropsRest() const { return droppingRest; }
    // While the rest is dropped: how many bytes at the start of text belong
    // to it, its line feed included, after which none do.
    std::size_t restIn(std::string_view text) {
        const void* const lineFeed = std::memchr(text.data(), '\n', text.size());
        if (lineFeed == nullptr) return text.size();
        droppingRest = false;
        return static_cast<std::size_t>(static_cast<const char*>(lineFeed) - text.data()) + 1;
    }

private:
    bool droppingRest = false;
};

// Reads a text stream line by line, a line feed ending each line, with the
// lines std::getline would give (the line feed not kept, a last line without
// one still a line), but through a block buffer instead of a string per line.
// A line longer than maxLineLength bytes is never held whole, so an endless
// line cannot exhaust memory: it is given as LineCut says.
class LineReader {
public:
    static constexpr std::size_t maxLineLength = LineCut::maxLineLength;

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
        if (lineFeed == nullptr || cut.dropsRest()) return nextAfterRefills(line);
        const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data);
        give(lineStart, lineEnd - lineStart, line);
        lineStart = searchFrom = lineEnd + 1;
        return true;
    }

private:
    bool nextAfterRefills(std::string_view& line);
    // Hands out the line of length bytes at start, as much of it as is given.
    void give(std::size_t start, std::size_t length, std::string_view& line) const {
        line = std::string_view(buffer.data() + start, LineCut::givenLength(length));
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
    LineCut cut;  // drops the rest of a line given cut; lineStart is searchFrom meanwhile
};

}  // namespace wpxconv::detail
