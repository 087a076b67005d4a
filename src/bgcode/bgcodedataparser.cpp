/*
 * Packs one argument word, a capital letter followed by a number, into a data record.
 */
#include "bgcode/bgcodedataparser.h"

#include <stdexcept>

#include "format/messages.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

DataBGCodeWPX BGCodeDataParser::parseData(std::string_view word, std::size_t* storedLength) const {
    if (word.size() < 2) throw std::invalid_argument(Messages::badSign);
    const char letter = word.front();
    if (letter < 'A' || letter > 'Z') throw std::invalid_argument(Messages::badSign);

    std::size_t numberLength = 0;
    const float value = parseStof(word.substr(1), &numberLength);
    // Counts the letter too, so callers can compare it with the word's size: three number
    // characters give 4.
    if (storedLength != nullptr) *storedLength = 1 + numberLength;
    return packArgument({.letter = letter, .value = value});
}

}  // namespace wpxconv::detail
