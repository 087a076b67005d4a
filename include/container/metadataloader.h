#pragma once

// The metadata text file encoded as the METADATA record.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <vector>

#include "container/metadatarecord.h"

namespace wpxconv::detail {

// Turns a metadata text file, values separated by ';' over any number of
// lines, into the fixed METADATA record: integers and floats big-endian,
// texts cut or zero-filled to 32 bytes, empty numbers left zero.
class MetaDataLoader {
public:
    explicit MetaDataLoader(int expectedValueCount);

    // Appends the record to output. Throws std::invalid_argument
    // "Metadata file couldn't be opened" for a stream not good on entry,
    // "Bad number of arguments for metadata." for a count other than the
    // expected one, std::runtime_error "Couldn't read input file." for a
    // read that fails, and the errors of std::stoi / std::stof for numbers;
    // output is unchanged on every error. One carriage return before each
    // line feed is dropped, so both line ends give the same record.
    void loadMetaData(std::istream& input, std::vector<std::uint8_t>& output) const;

private:
    int expectedValueCount;
};

}  // namespace wpxconv::detail
