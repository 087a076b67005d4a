/*
 * Collects output in one growing byte vector, in which bytes already written can be overwritten in
 * place.
 */
#include "system/bytesink.h"

#include <cstring>
#include <stdexcept>

namespace wpxconv::detail {

void MemorySink::write(const void* data, std::size_t byteCount) {
    const auto* const bytes = static_cast<const std::uint8_t*>(data);
    written.insert(written.end(), bytes, bytes + byteCount);
}

void MemorySink::writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) {
    // Comparing with the space left after offset avoids the sum offset + byteCount, which could
    // wrap around.
    if (offset > written.size() || byteCount > written.size() - offset) {
        throw std::out_of_range("write past the bytes written");
    }
    if (byteCount > 0) std::memcpy(written.data() + offset, data, byteCount);
}

}  // namespace wpxconv::detail
