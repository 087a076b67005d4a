#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses data into one complete gzip member at level 9 (32 KiB window,
// memory level 8, default strategy). The data is cut into fixed blocks that
// are compressed on every core, each as raw deflate primed with the 32 KiB
// before it and ended with a sync flush (the last one finished), so the
// bytes are the same whatever the number of threads. Throws
// std::runtime_error "Error during gzip compression." when zlib fails.
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size);

// The same with a given number of threads (at least one).
std::vector<std::uint8_t> gzipCompress(const std::uint8_t* data, std::size_t size, unsigned threadCount);
