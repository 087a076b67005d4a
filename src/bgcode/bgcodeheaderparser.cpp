#include "bgcode/bgcodeheaderparser.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "format/constants.h"
#include "format/messages.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

std::uint8_t commandCodeOf(char letter) {
    // Built on the first call and shared by later ones; 256 slots give every byte value an index.
    static const std::array<std::uint8_t, 256> codes = [] {
        std::array<std::uint8_t, 256> table;
        table.fill(noCommandCode);
        for (const auto& [tableLetter, code] : Constants::codeMap)
            table[static_cast<unsigned char>(tableLetter)] = code;
        return table;
    }();
    return codes[static_cast<unsigned char>(letter)];
}

HeaderBGCodeWPX BGCodeHeaderParser::parseHeader(std::string_view word, int argumentCount,
                                                std::size_t* storedLength) const {
    const char letter = word.empty() ? '\0' : word.front();
    std::uint8_t code = commandCodeOf(letter);
    if (code == noCommandCode) throw std::out_of_range(Messages::noSuchCommand);
    if (word.size() < 2) throw std::invalid_argument(Messages::badSign);

    std::size_t numberLength = 0;
    const std::int32_t number = parseStoi(word.substr(1), &numberLength);
    if (static_cast<std::uint32_t>(number) > maxCommandNumber) throw std::invalid_argument(Messages::numberTooBig);
    if (storedLength != nullptr) *storedLength = 1 + numberLength;
    return packHeader({.argumentCount = static_cast<std::uint8_t>(argumentCount),
                       .code = code,
                       .number = static_cast<std::uint16_t>(number)});
}

}  // namespace wpxconv::detail
