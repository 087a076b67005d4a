#pragma once

// What wpxcheck finds in a G-code text: the lines the encoder refuses or changes.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace wpxconv::detail {

// Reads a G-code text exactly as the bgcode mode does, through the same
// encoder, and reports the lines that the encoder refuses (with the message
// wpxconv would print) and the lines it stores with another meaning because
// a number stops before the end of its word.
class GCodeChecker {
public:
    struct Counts {
        std::uint64_t lines = 0;
        std::uint64_t refused = 0;
        std::uint64_t changed = 0;
    };

    // listLimit: how many lines of each kind are listed; quiet lists none.
    GCodeChecker(std::uint64_t listLimit, bool quiet);

    // Writes one report entry per listed line, "NAME:LINE: refused: MESSAGE"
    // or "NAME:LINE: changed: WORD is stored as STORED", each followed by the
    // line itself (its first 80 bytes, a last carriage return left out) on an
    // indented line, then the summary "NAME: N lines read, N refused, N
    // changed". Words and lines are shown with a backslash as \\, carriage
    // return, tab and line feed as \r, \t and \n, and the other bytes below
    // 0x20 and 0x7F as \xHH in lower-case hex.
    Counts check(std::istream& text, const std::string& name, std::ostream& report) const;

private:
    std::uint64_t listLimit;
    bool quiet;
};

}  // namespace wpxconv::detail
