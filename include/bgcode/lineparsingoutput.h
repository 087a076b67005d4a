#pragma once

// One encoded command line before it is stored: its header record and up to
// maxArgumentCount argument records, held by value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/bgcoderecords.h"

namespace wpxconv::detail {

class LineParsingOutput {
public:
    void setHeader(HeaderBGCodeWPX& header);
    // Throws std::invalid_argument "Too many arguments in g-code line." when
    // the entry already holds maxArgumentCount arguments.
    void addData(DataBGCodeWPX&& data);

    // Appends the header bytes and then every argument's bytes; never clears.
    void getSerializedData(std::vector<std::uint8_t>& output) const;

    // Writes the entry to destination, which holds maxCommandEntrySize bytes,
    // and returns how many bytes it took.
    std::size_t serialize(std::uint8_t* destination) const;

private:
    HeaderBGCodeWPX header;
    std::array<DataBGCodeWPX, maxArgumentCount> arguments;
    std::size_t argumentCount = 0;
};

}  // namespace wpxconv::detail
