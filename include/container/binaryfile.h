#pragma once

// An input read whole into memory, as the checker takes a container that cannot be read twice.

#include <cstdint>
#include <istream>
#include <vector>

namespace wpxconv::detail {

// Owns the bytes of one whole input stream.
class BinaryFile {
public:
    // Replaces the held bytes with the rest of the stream. Every failure,
    // running out of memory included, is std::invalid_argument
    // "Couldn't open binary file source.".
    void loadFile(std::istream& input);

    std::uint64_t getByteSize() const;
    // A copy of the held bytes.
    std::vector<std::uint8_t> getData() const;
    // Hands the held bytes over, leaving the object empty.
    std::vector<std::uint8_t> takeData();

private:
    std::vector<std::uint8_t> data;
};

}  // namespace wpxconv::detail
