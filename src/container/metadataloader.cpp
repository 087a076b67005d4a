#include "container/metadataloader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "container/metadatarecord.h"
#include "format/endianess.h"
#include "format/messages.h"
#include "text/numberparsing.h"

namespace wpxconv::detail {

namespace {

// Cuts one line at every ';': a ';' at the end of the line gives no empty value after it.
void appendValues(const std::string& line, std::vector<std::string>& values, std::size_t maxValues) {
    std::size_t start = 0;
    while (start < line.size() && values.size() <= maxValues) {
        const std::size_t separator = line.find(';', start);
        if (separator == std::string::npos) {
            values.push_back(line.substr(start));
            return;
        }
        values.push_back(line.substr(start, separator - start));
        start = separator + 1;
    }
}

void storeQuad(std::uint8_t* field, std::uint32_t value) {
    const std::uint32_t stored = bigEndianQuad(value);
    std::memcpy(field, &stored, sizeof stored);
}

}  // namespace

MetaDataLoader::MetaDataLoader(int expectedValueCount) : expectedValueCount(expectedValueCount) {}

void MetaDataLoader::loadMetaData(std::istream& input, std::vector<std::uint8_t>& output) const {
    if (!input.good()) throw std::invalid_argument(Messages::metadataNotOpened);

    // More values than expected are refused anyway, so collecting stops there.
    const auto expected = static_cast<std::size_t>(expectedValueCount < 0 ? 0 : expectedValueCount);
    std::vector<std::string> values;
    std::string line;
    // A failed read would end getline as the end of the file does, and must
    // not be taken for a short file; with the bad bit raising, the stream
    // passes on what went wrong: the read error, or a lack of memory.
    const std::ios::iostate raising = input.exceptions();
    input.exceptions(std::ios::badbit);
    try {
        while (values.size() <= expected && std::getline(input, line)) {
            const bool endedByLineFeed = !input.eof();
            if (endedByLineFeed && !line.empty() && line.back() == '\r') line.pop_back();
            appendValues(line, values, expected);
        }
    } catch (const std::ios_base::failure&) {
        throw std::runtime_error(Messages::inputNotRead);
    }
    input.exceptions(raising);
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
                if (!value.empty()) storeQuad(field, std::bit_cast<std::uint32_t>(parseStof(value)));
                break;
            case MetadataFieldType::text:
                std::memcpy(field, value.data(), std::min(value.size(), metadataTextSize));
                break;
        }
    }
    output.insert(output.end(), record.begin(), record.end());
}

}  // namespace wpxconv::detail
