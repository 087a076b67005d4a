#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamcursors.h"

// Inflates one gzip member, bytes after it ignored. The member must be whole:
// one cut short is std::runtime_error "Buffer error during gzip inflation.",
// any other damage (bad header, corrupt data, CRC-32 or length mismatch)
// "General error during gzip inflation.". Inputs and outputs of any size are
// handed to zlib in pieces it can count.
//
// Two ways to feed it: push pieces of the member with inflate() and call
// requireEnded() when there are no more, or hand over the whole member at
// construction and pull the inflated bytes with read().
class GzipInflater {
public:
    GzipInflater();
    GzipInflater(const std::uint8_t* member, std::size_t memberSize);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Inflates from input into output, advancing both, until zlib needs more
    // input than is left, output is full or the member has ended. Throws the
    // general error.
    void inflate(ByteInput& input, ByteRoom& output);
    bool ended() const { return memberEnded; }
    // Throws the buffer error unless the member has ended: for the caller
    // that has no more input to give.
    void requireEnded() const;
    // From now on the CRC-32 of the header and of the data, and the length,
    // are neither computed nor checked: for a member already checked whole,
    // or one whose reader checks the data itself (GzipDataCheck).
    void skipCheckValues();
    // Bytes of the member taken so far; all of it, its trailer included, once it has ended.
    std::uint64_t memberBytesTaken() const { return stream.total_in; }

    // Inflates up to room bytes of the member given at construction into
    // out and returns how many came; 0 once the member has ended.
    std::size_t read(std::uint8_t* out, std::size_t room);

private:
    z_stream stream{};
    ByteInput whole;  // what read() has left of the member given at construction
    bool memberEnded = false;
};

// The check a member's 8-byte trailer makes on what it inflates to (its
// CRC-32 and its length modulo 2^32, both little-endian), for a reader that
// has zlib skip it and keeps it apart, piece by piece.
class GzipDataCheck {
public:
    void add(const std::uint8_t* data, std::size_t size);
    // Throws std::runtime_error "General error during gzip inflation." when
    // the trailer at trailer does not record what was added.
    void requireTrailerMatches(const std::uint8_t* trailer) const;

private:
    uLong crc = crc32(0, Z_NULL, 0);
    std::uint64_t length = 0;
};

inline constexpr std::size_t gzipTrailerSize = 8;

// Whether the member starting with these bytes (ID1, ID2, CM, FLG) has a
// header CRC (FLG.FHCRC), which only zlib's own checks check.
inline constexpr std::size_t gzipFlagsEnd = 4;
bool gzipHeaderHasCrc(const std::uint8_t* firstFourBytes);

// The whole inflated member, grown by what was actually inflated.
std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size);

// The length a member's 8-byte trailer declares for what it inflates to,
// modulo 2^32 (ISIZE, the last four bytes, little-endian). A claim only:
// inflation alone tells the real length.
std::uint32_t gzipDeclaredLength(const std::uint8_t* lastFourBytes);
