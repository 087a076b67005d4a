#include "metadataloader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

#include "endianess.h"
#include "messages.h"
#include "numberparsing.h"

namespace {

enum class FieldType { integer, floating, text };

struct Field {
    std::size_t offset;
    FieldType type;
};

constexpr std::size_t textFieldSize = 32;

// Value n of the file fills field n of the record.
constexpr std::array<Field, metadataValueCount> recordFields = {{
    {0, FieldType::integer},
    {4, FieldType::integer},
    {8, FieldType::text},
    {40, FieldType::text},
    {72, FieldType::text},
    {104, FieldType::integer},
    {108, FieldType::text},
    {140, FieldType::text},
    {172, FieldType::integer},
    {176, FieldType::integer},
    {180, FieldType::text},
    {212, FieldType::text},
    {244, FieldType::floating},
    {248, FieldType::integer},
    {252, FieldType::text},
    {284, FieldType::text},
    {316, FieldType::floating},
    {320, FieldType::integer},
}};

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
    if (values.size() != expected || expected != recordFields.size()) {
        throw std::invalid_argument(Messages::metadataValueCount);
    }

    std::array<std::uint8_t, metadataRecordSize> record{};
    for (std::size_t i = 0; i < recordFields.size(); ++i) {
        const std::string& value = values[i];
        std::uint8_t* const field = record.data() + recordFields[i].offset;
        switch (recordFields[i].type) {
            case FieldType::integer:
                if (!value.empty()) storeQuad(field, static_cast<std::uint32_t>(parseStoi(value)));
                break;
            case FieldType::floating:
                if (!value.empty()) storeQuad(field, std::bit_cast<std::uint32_t>(parseStof(value)));
                break;
            case FieldType::text:
                std::memcpy(field, value.data(), std::min(value.size(), textFieldSize));
                break;
        }
    }
    output.insert(output.end(), record.begin(), record.end());
}
