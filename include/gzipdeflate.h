#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses data into one complete gzip member (deflate level 9, 32 KiB
// window, memory level 8, default strategy). Inputs of any size are fed to
// zlib in pieces. Throws std::runtime_error "Error during gzip compression."
// when zlib fails.
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size);
