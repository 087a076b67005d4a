#pragma once

// What wpxcheck finds in a G-code text: the lines the encoder refuses or changes.

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

namespace wpxconv::detail {

// Reads a G-code text exactly as the bgcode mode does, through the same
// encoder, and reports the lines that the encoder refuses (with the message
// wpxconv would print) and the lines it stores with another meaning: a
// number stops before the end of its word, or an argument's value is read,
// as std::stof reads it, from a hexadecimal number (0x1p3), an infinity
// (inf, infinity) or a NaN (nan, nan(123)), in any case and with a sign,
// none of which a printer reads. A decimal with an exponent (1e3) is a
// decimal number.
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
    // or "NAME:LINE: changed: " and its changed words in the order of the
    // line, separated by ", ", each "WORD is stored as STORED", "WORD is
    // FORM" or "WORD is stored as STORED, FORM", FORM being "a hexadecimal
    // number", "an infinity" or "not a number"; each entry followed by the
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
