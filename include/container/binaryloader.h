#pragma once

// The rest of a stream as raw bytes.

#include <cstdint>
#include <istream>
#include <vector>

namespace wpxconv::detail {

// Reads what a stream still holds, unformatted, as raw bytes.
class BinaryLoader {
public:
    // Appends every byte from the stream's position to its end to output.
    // Throws std::invalid_argument "Couldn't open binary file source." when
    // the stream is not good on entry.
    void loadBinary(std::istream& input, std::vector<std::uint8_t>& output) const;
};

}  // namespace wpxconv::detail
