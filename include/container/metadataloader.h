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
    // The longest text read: 1 MiB. 18 values take a few hundred bytes
    // (texts past 32 bytes are cut anyway), so no real file comes near it,
    // and an endless input (/dev/zero) is refused after reading this much.
    static constexpr std::size_t maxTextSize = std::size_t{1} << 20;

    explicit MetaDataLoader(int expectedValueCount);

    // Reads the rest of the stream, at most maxTextSize bytes and one more
    // to tell that it is longer, and appends the record to output. Throws
    // std::invalid_argument "Metadata file couldn't be opened" for a stream
    // not good on entry, "Metadata file is too long." for a text longer than
    // maxTextSize, "Bad number of arguments for metadata." for a count other
    // than the expected one, std::runtime_error "Couldn't read input file."
    // for a read that fails, and the errors of std::stoi / std::stof for
    // numbers; output is unchanged on every error. One carriage return
    // before each line feed is dropped, so both line ends give the same
    // record.
    void loadMetaData(std::istream& input, std::vector<std::uint8_t>& output) const;

private:
    int expectedValueCount;
};

}  // namespace wpxconv::detail
