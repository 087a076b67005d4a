#pragma once

// A growable run of characters in memory of its own.

#include <cstddef>
#include <string_view>

namespace wpxconv::detail {

// A growable run of characters in memory of its own: address space is set
// aside ahead (reserve), and only the pages written are ever backed, with
// huge pages where the system offers them. Growing past the reservation
// moves the mapping without copying. Never held twice while it grows.
class TextBuffer {
public:
    TextBuffer() = default;
    ~TextBuffer();
    TextBuffer(TextBuffer&& other) noexcept;
    TextBuffer& operator=(TextBuffer&& other) noexcept;
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;

    // Sets aside room for byteCount characters in all; a hint only.
    void reserve(std::size_t byteCount);

    // Room for at least byteCount more characters after the end; write into
    // it, then commit what was written. Throws std::bad_alloc.
    char* reserveTail(std::size_t byteCount);
    void commit(std::size_t byteCount) { length += byteCount; }

    void push_back(char c) { *reserveTail(1) = c, ++length; }
    // Empties it, keeping its memory for what comes next.
    void clear() { length = 0; }

    std::size_t size() const { return length; }
    const char* data() const { return storage; }
    std::string_view view() const { return {storage, length}; }

private:
    bool growTo(std::size_t newCapacity);

    char* storage = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
};

}  // namespace wpxconv::detail
