#pragma once

// The two cursors a streaming step moves: the bytes it still has to take,
// and the room it may still fill. A step advances both by what it used.

#include <cstddef>
#include <cstdint>

namespace wpxconv::detail {

struct ByteInput {
    const std::uint8_t* next = nullptr;
    std::size_t available = 0;

    void skip(std::size_t byteCount) {
        next += byteCount;
        available -= byteCount;
    }
};

struct ByteRoom {
    std::uint8_t* next = nullptr;
    std::size_t room = 0;
};

struct TextRoom {
    char* next = nullptr;
    std::size_t room = 0;
};

}  // namespace wpxconv::detail
