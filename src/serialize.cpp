/*
 * Copies records byte for byte as they lie in memory, with no byte order conversion.
 */
#include "serialize.h"

#include <cstring>

void serializeHeader(const HeaderBGCodeWPX& header, std::uint8_t* destination) {
    std::memcpy(destination, &header, headerRecordSize);
}

void serializeData(const DataBGCodeWPX& data, std::uint8_t* destination) {
    std::memcpy(destination, &data, dataRecordSize);
}
