#pragma once

// A hint to the system for large buffers.

#include <cstddef>

namespace wpxconv::detail {

// Tells the system that a large buffer is about to be filled front to back,
// so that it can back it with huge pages: far fewer page faults for buffers
// of many megabytes. A hint only; small buffers and failures are ignored.
void adviseLargeBuffer(void* data, std::size_t byteCount);

}  // namespace wpxconv::detail
