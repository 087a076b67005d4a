/*
 * Packs a command word and its argument count into a header record. The letter is looked up before
 * the word's length is tested, so an unknown letter alone gives the map's error, not the bad sign
 * one.
 */
#include "bgcodeheaderparser.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "constants.h"
#include "endianess.h"
#include "messages.h"
#include "numberparsing.h"

namespace {

constexpr std::uint8_t noCode = 0xFF;

// The code of a command letter; letters without one fail as the map lookup does ("map::at").
std::uint8_t commandCode(char letter) {
    static const std::array<std::uint8_t, 256> codes = [] {
        std::array<std::uint8_t, 256> table;
        table.fill(noCode);
        for (const auto& [tableLetter, code] : Constants::codeMap)
            table[static_cast<unsigned char>(tableLetter)] = code;
        return table;
    }();
    // A plain char can be negative, so it is made unsigned before it serves as an index.
    const std::uint8_t code = codes[static_cast<unsigned char>(letter)];
    return code != noCode ? code : Constants::codeMap.at(letter);
}

}  // namespace

HeaderBGCodeWPX BGCodeHeaderParser::parseHeader(std::string_view word, int argumentCount,
                                                std::size_t* storedLength) const {
    const std::uint8_t code = commandCode(word.empty() ? '\0' : word.front());
    if (word.size() < 2) throw std::invalid_argument(Messages::badSign);

    std::size_t numberLength = 0;
    const std::int32_t number = parseStoi(word.substr(1), &numberLength);
    // As unsigned, a negative number is far above 0xFFFF and is refused here too.
    if (static_cast<std::uint32_t>(number) > 0xFFFF) throw std::invalid_argument(Messages::numberTooBig);

    HeaderBGCodeWPX header;
    header.kindAndChecksum = headerCodeID << 5;
    // The count takes the upper four bits and the code the lower: 3 arguments and code 1 give
    // 0x31.
    header.countAndCode = static_cast<std::uint8_t>(((argumentCount & 0x0F) << 4) | code);
    // High byte first on any machine: 300, or 0x012C, is stored as 0x01, 0x2C.
    const std::uint16_t storedNumber = bigEndianWord(static_cast<std::uint16_t>(number));
    std::memcpy(header.number, &storedNumber, sizeof storedNumber);
    if (storedLength != nullptr) *storedLength = 1 + numberLength;
    return header;
}
