/*
 * Reads a stream to its end through its buffer, appending to whatever the output already holds.
 */
#include "binaryloader.h"

#include <stdexcept>

#include "messages.h"

namespace {

constexpr std::size_t readBlockSize = 1 << 16;

}  // namespace

void BinaryLoader::loadBinary(std::istream& input, std::vector<std::uint8_t>& output) const {
    if (!input.good()) throw std::invalid_argument(Messages::binarySourceNotOpened);
    std::streambuf* const source = input.rdbuf();
    if (source == nullptr) return;

    // Grow by what arrives, never by a size announced in advance.
    std::streamsize got = 0;
    do {
        const std::size_t start = output.size();
        output.resize(start + readBlockSize);
        got = source->sgetn(reinterpret_cast<char*>(output.data() + start), readBlockSize);
        // sgetn may deliver less than a block; this trims the unused tail and, on the last pass
        // with got at 0, the whole added block.
        output.resize(start + static_cast<std::size_t>(got));
    } while (got > 0);
}
