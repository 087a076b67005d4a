#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates the gzip member at the start of data; bytes after the member are
// ignored. The member must be whole: one cut short throws std::runtime_error
// "Buffer error during gzip inflation.", any other damage (bad header,
// corrupt data, CRC-32 or length mismatch) "General error during gzip
// inflation.". Inputs of any size are fed to zlib in pieces, and the output
// grows only by what was actually inflated.
std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size);
