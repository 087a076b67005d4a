#include "container/metadataloader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "container/metadatarecord.h"
#include "format/bitcast.h"
#include "format/endianess.h"
#include "format/messages.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

namespace {

// Cuts one line at every ';': a ';' at the end of the line gives no empty value after it.
void appendValues(std::string_view line, std::vector<std::string>& values, std::size_t maxValues) {
    std::size_t start = 0;
    while (start < line.size() && values.size() <= maxValues) {
        const std::size_t separator = line.find(';', start);
        if (separator == std::string_view::npos) {
            values.emplace_back(line.substr(start));
            return;
        }
        values.emplace_back(line.substr(start, separator - start));
        start = separator + 1;
    }
}

// The rest of the stream, up to one byte more than maxSize: enough to tell a
// longer one without reading it all.
std::string readBoundedText(std::istream& input, std::size_t maxSize) {
    // A failed read would end the reading as the end of the file does, and
    // must not be taken for a short file; with the bad bit raising, the
    // stream passes on what went wrong: the read error, or a lack of memory.
    const std::ios::iostate raising = input.exceptions();
    input.exceptions(std::ios::badbit);
    std::string text;
    try {
        constexpr std::size_t pieceSize = 4096;
        while (input && text.size() <= maxSize) {
            const std::size_t start = text.size();
            text.resize(start + std::min(pieceSize, maxSize + 1 - start));
            input.read(text.data() + start, static_cast<std::streamsize>(text.size() - start));
            text.resize(start + static_cast<std::size_t>(input.gcount()));
        }
    } catch (const std::ios_base::failure&) {
        throw std::runtime_error(Messages::inputNotRead);
    }
    input.exceptions(raising);
    return text;
}

// The values of the text's lines, as many as the count expected and one
// more: more are refused anyway.
std::vector<std::string> splitValues(std::string_view text, std::size_t expected) {
    std::vector<std::string> values;
    std::size_t lineStart = 0;
    while (values.size() <= expected && lineStart < text.size()) {
        const std::size_t lineFeed = text.find('\n', lineStart);
        const bool endedByLineFeed = lineFeed != std::string_view::npos;
        std::string_view line = text.substr(lineStart, endedByLineFeed ? lineFeed - lineStart : text.size());
        if (endedByLineFeed && line.ends_with('\r')) line.remove_suffix(1);
        appendValues(line, values, expected);
        lineStart = endedByLineFeed ? lineFeed + 1 : text.size();
    }
    return values;
}

void storeQuad(std::uint8_t* field, std::uint32_t value) {
    const std::uint32_t stored = bigEndianQuad(value);
    std::memcpy(field, &stored, sizeof stored);
}

}  // namespace

MetaDataLoader::MetaDataLoader(int expectedValueCount) : expectedValueCount(expectedValueCount) {}

void MetaDataLoader::loadMetaData(std::istream& input, std::vector<std::uint8_t>& output) const {
    if (!input.good()) throw std::invalid_argument(Messages::metadataNotOpened);

    const std::string text = readBoundedText(input, maxTextSize);
    if (text.size() > maxTextSize) throw std::invalid_argument(Messages::metadataTooLong);
    const auto expected = static_cast<std::size_t>(expectedValueCount < 0 ? 0 : expectedValueCount);
    const std::vector<std::string> values = splitValues(text, expected);
    if (values.size() != expected || expected != metadataFields.size()) {
        throw std::invalid_argument(Messages::metadataValueCount);
    }

    std::array<std::uint8_t, metadataRecordSize> record{};
    for (std::size_t i = 0; i < metadataFields.size(); ++i) {
        const std::string& value = values[i];
        std::uint8_t* const field = record.data() + metadataFields[i].offset;
        switch (metadataFields[i].type) {
            case MetadataFieldType::integer:
                if (!value.empty()) storeQuad(field, static_cast<std::uint32_t>(parseStoi(value)));
                break;
            case MetadataFieldType::floating:
                if (!value.empty()) storeQuad(field, bitCast<std::uint32_t>(parseStof(value)));
                break;
            case MetadataFieldType::text:
                std::memcpy(field, value.data(), std::min(value.size(), metadataTextSize));
                break;
        }
    }
    output.insert(output.end(), record.begin(), record.end());
}

}  // namespace wpxconv::detail
