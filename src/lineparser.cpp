/*
 * Splits a line into the runs of characters between delimiters, skipping empty ones. The tokens
 * are views into the caller's text and die with it; "a  b\r" cut at spaces gives "a" and "b".
 */
#include "lineparser.h"

void LineParser::parseLine(std::string_view line, char delimiter, std::vector<std::string_view>& tokens) const {
    tokens.clear();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t position = 0;
    while (true) {
        const std::size_t start = line.find_first_not_of(delimiter, position);
        if (start == std::string_view::npos) return;
        const std::size_t stop = line.find(delimiter, start);
        if (stop == std::string_view::npos) {
            tokens.push_back(line.substr(start));
            return;
        }
        tokens.push_back(line.substr(start, stop - start));
        position = stop;
    }
}
