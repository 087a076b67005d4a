#include "bgcode/plainlineencoder.h"

#include <array>
#include <cstddef>

#include "bgcode/bgcodeheaderparser.h"
#include "format/bgcoderecords.h"
#include "format/fletcher16.h"
#include "format/serialize.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

namespace {

// Five digits never overflow; a longer number is left to the word-by-word encoder.
constexpr std::ptrdiff_t maxCommandDigits = 5;

bool isWordEnd(const char* p, const char* end) { return p == end || *p == ' '; }

const char* skipSpaces(const char* p, const char* end) {
    while (p != end && *p == ' ') ++p;
    return p;
}

// The bytes of a record added up, taken from the record itself rather than
// from the bytes just stored, which a wide load could not read back quickly.
template <typename Record>
std::uint32_t byteSum(const Record& record) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&record);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < sizeof(Record); ++i) sum += bytes[i];
    return sum;
}

}  // namespace

bool PlainLineEncoder::encode(std::string_view line, std::vector<std::uint8_t>& output) const {
    const char* p = line.data();
    const char* end = p + line.size();
    if (p != end && end[-1] == '\r') --end;  // one carriage return at the very end is not part of a word
    p = skipSpaces(p, end);
    if (p == end) return false;

    const std::uint8_t code = commandCodeOf(*p++);
    if (code == noCommandCode) return false;
    const char* const digits = p;
    std::uint32_t number = 0;
    for (; p != end && p - digits < maxCommandDigits; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9) break;
        number = number * 10 + digit;
    }
    if (p == digits || !isWordEnd(p, end) || number > maxCommandNumber) return false;

    // The words are read whole before anything is stored, so a declined line leaves output as it was.
    std::array<char, maxArgumentCount> letters;
    std::array<float, maxArgumentCount> values;
    std::size_t argumentCount = 0;
    // A number is read at its offset in the words, which may all be read around it.
    const std::string_view words(line.data(), static_cast<std::size_t>(end - line.data()));
    for (p = skipSpaces(p, end); p != end; p = skipSpaces(p, end)) {
        const char letter = *p++;
        if (letter < 'A' || letter > 'Z' || argumentCount == maxArgumentCount) return false;
        const std::size_t numberLength =
            parsePlainDecimal(words, static_cast<std::size_t>(p - words.data()), values[argumentCount]);
        if (numberLength == 0 || !isWordEnd(p + numberLength, end)) return false;
        p += numberLength;
        letters[argumentCount++] = letter;
    }

    const std::size_t start = output.size();
    const std::size_t entrySize = headerRecordSize + argumentCount * dataRecordSize;
    output.resize(start + entrySize);
    std::uint8_t* const entry = output.data() + start;
    HeaderBGCodeWPX header = packHeader({.argumentCount = static_cast<std::uint8_t>(argumentCount),
                                         .code = code,
                                         .number = static_cast<std::uint16_t>(number)});
    // The checksum covers the entry but its last byte, with the nibble still 0.
    std::uint32_t coveredSum = byteSum(header);
    std::uint8_t lastByte = header.number[1];
    for (std::size_t i = 0; i < argumentCount; ++i) {
        const DataBGCodeWPX data = packArgument({.letter = letters[i], .value = values[i]});
        serializeData(data, entry + headerRecordSize + i * dataRecordSize);
        coveredSum += byteSum(data);
        lastByte = data.value[3];
    }
    setChecksumNibble(header, checksumNibbleOf(fletcher16LowByteOfSum(coveredSum - lastByte)));
    serializeHeader(header, entry);
    return true;
}

}  // namespace wpxconv::detail
