#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Inflates the gzip member at the start of data, piece by piece; bytes after
// the member are ignored. The member must be whole: one cut short throws
// std::runtime_error "Buffer error during gzip inflation.", any other damage
// (bad header, corrupt data, CRC-32 or length mismatch) "General error
// during gzip inflation.". Inputs of any size are fed to zlib in pieces.
class GzipInflater {
public:
    GzipInflater(const std::uint8_t* data, std::size_t size);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Inflates up to room bytes into out and returns how many came; 0 once
    // the member has ended.
    std::size_t read(std::uint8_t* out, std::size_t room);

private:
    z_stream stream{};
    const std::uint8_t* data;
    std::size_t size;
    std::size_t consumed = 0;
    bool ended = false;
};

// The whole inflated member, grown by what was actually inflated.
std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size);
