#pragma once

// The stored bytes of a record: a plain copy, as records are held in stored order.

#include <cstdint>
#include <cstring>

#include "format/bgcoderecords.h"

namespace wpxconv::detail {

// Write a record's stored bytes (4 or 5) to destination.
inline void serializeHeader(const HeaderBGCodeWPX& header, std::uint8_t* destination) {
    std::memcpy(destination, &header, headerRecordSize);
}
inline void serializeData(const DataBGCodeWPX& data, std::uint8_t* destination) {
    // Field by field: a record just built in registers is then stored
    // directly, where copying its 5 bytes as a whole would first spill it to
    // the stack and read it back with a load wider than the stores, which
    // stalls until they retire.
    destination[0] = data.kindAndLetter;
    std::memcpy(destination + 1, data.value, sizeof data.value);
}

}  // namespace wpxconv::detail
