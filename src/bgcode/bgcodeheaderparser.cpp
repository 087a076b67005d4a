#include "bgcode/bgcodeheaderparser.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "format/constants.h"
#include "format/endianess.h"
#include "format/messages.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

std::uint8_t commandCodeOf(char letter) {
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
    // Letters without a code fail as the map lookup does ("map::at").
    if (code == noCommandCode) code = Constants::codeMap.at(letter);
    if (word.size() < 2) throw std::invalid_argument(Messages::badSign);

    std::size_t numberLength = 0;
    const std::int32_t number = parseStoi(word.substr(1), &numberLength);
    if (static_cast<std::uint32_t>(number) > maxCommandNumber) throw std::invalid_argument(Messages::numberTooBig);
    if (storedLength != nullptr) *storedLength = 1 + numberLength;
    return record(code, static_cast<std::uint16_t>(number), argumentCount);
}

HeaderBGCodeWPX BGCodeHeaderParser::record(std::uint8_t code, std::uint16_t number, int argumentCount) {
    HeaderBGCodeWPX header;
    header.kindAndChecksum = headerCodeID << 5;
    header.countAndCode = static_cast<std::uint8_t>(((argumentCount & 0x0F) << 4) | code);
    const std::uint16_t storedNumber = bigEndianWord(number);
    std::memcpy(header.number, &storedNumber, sizeof storedNumber);
    return header;
}

}  // namespace wpxconv::detail
