/*
 * Keeps bytes in one heap block that has a single owner and grows at its end, where callers write
 * into room that reserveTail provides.
 */
#include "textbuffer.h"

#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr std::size_t minimumCapacity = std::size_t{1} << 16;

}  // namespace

TextBuffer::~TextBuffer() { std::free(storage); }

TextBuffer::TextBuffer(TextBuffer&& other) noexcept
    : storage(std::exchange(other.storage, nullptr)),
      length(std::exchange(other.length, 0)),
      capacity(std::exchange(other.capacity, 0)) {}

TextBuffer& TextBuffer::operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
        std::free(storage);
        storage = std::exchange(other.storage, nullptr);
        length = std::exchange(other.length, 0);
        capacity = std::exchange(other.capacity, 0);
    }
    return *this;
}

// Leaves length unchanged and may move the block, so earlier pointers into it can go stale. With
// capacity 65536, length 65000 and byteCount 1000, only 536 bytes are free, so capacity grows by
// half to 98304.
char* TextBuffer::reserveTail(std::size_t byteCount) {
    if (capacity - length < byteCount) {
        std::size_t grown = capacity + capacity / 2;
        if (grown < length + byteCount) grown = length + byteCount;
        if (grown < minimumCapacity) grown = minimumCapacity;
        void* const moved = std::realloc(storage, grown);
        if (moved == nullptr) throw std::bad_alloc();
        // Assigned only after the null check, because a failed realloc leaves the old block
        // allocated and storage must still own it.
        storage = static_cast<char*>(moved);
        capacity = grown;
    }
    return storage + length;
}
