#pragma once

#include <cstddef>
#include <istream>
#include <string_view>
#include <vector>

// Reads a text stream line by line, a line feed ending each line, with the
// lines std::getline would give (the line feed not kept, a last line without
// one still a line), but through a block buffer instead of a string per line.
class LineReader {
public:
    explicit LineReader(std::istream& input);

    // The next line; the view stays valid until the next call. False at the
    // end of the input or at the first read that fails.
    bool next(std::string_view& line);

private:
    void refill();

    std::istream& input;
    std::vector<char> buffer;
    std::size_t lineStart = 0;   // first byte not yet handed out
    std::size_t searchFrom = 0;  // bytes before this hold no line feed
    std::size_t filled = 0;
    bool exhausted = false;
};
