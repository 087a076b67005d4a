#pragma once

#include <cstdint>

#include "format/bgcoderecords.h"

namespace wpxconv::detail {

// Copy a record's stored bytes (4 or 5) to destination.
void serializeHeader(const HeaderBGCodeWPX& header, std::uint8_t* destination);
void serializeData(const DataBGCodeWPX& data, std::uint8_t* destination);

}  // namespace wpxconv::detail
