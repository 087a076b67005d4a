/*
 * Keeps text in an anonymous memory mapping, which mremap can enlarge without copying the bytes.
 * Each mapping has one owner, and a move leaves the source empty. reserveTail() hands out room
 * behind the text but does not change length.
 */
#include "system/textbuffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

#include "system/memoryadvice.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t mappingUnit = std::size_t{2} << 20;

// One byte becomes 2 MiB, 2 MiB stay as they are, and one byte more becomes 4 MiB.
std::size_t roundedToUnit(std::size_t byteCount) { return (byteCount + mappingUnit - 1) / mappingUnit * mappingUnit; }

}  // namespace

TextBuffer::~TextBuffer() {
    if (storage != nullptr) munmap(storage, capacity);
}

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : storage(std::exchange(other.storage, nullptr)),
      length(std::exchange(other.length, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        if (storage != nullptr) munmap(storage, capacity);
        storage = std::exchange(other.storage, nullptr);
        length = std::exchange(other.length, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

bool TextBuffer::growTo(std::size_t newCapacity) {
    newCapacity = roundedToUnit(newCapacity);
    // Address space only: pages are backed when first written, so a generous
    // reservation costs no memory.
    void* const grown = storage == nullptr ? mmap(nullptr, newCapacity, PROT_READ | PROT_WRITE,
                                                  MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                           : mremap(storage, capacity, newCapacity, MREMAP_MAYMOVE);
    // The old mapping, storage and capacity are untouched here, so the caller can try a smaller
    // size.
    if (grown == MAP_FAILED) return false;
    storage = static_cast<char*>(grown);
    capacity = newCapacity;
    adviseLargeBuffer(storage, capacity);
    return true;
}

void TextBuffer::reserve(std::size_t byteCount) {
    if (byteCount > capacity) growTo(byteCount);  // a hint: failing is fine, growth happens later
}

char* TextBuffer::reserveTail(std::size_t byteCount) {
    // Adding the capacity makes repeated growth rare: a full 2 MiB buffer asked for one byte goes
    // to 6 MiB, or to 4 MiB if that is refused.
    if (capacity - length < byteCount && !growTo(length + byteCount + capacity) && !growTo(length + byteCount)) {
        throw std::bad_alloc();
    }
    // Valid until the next growth, which may move the mapping.
    return storage + length;
}

}  // namespace wpxconv::detail
