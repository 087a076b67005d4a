#pragma once

// Inflating a gzip member in pieces, with its checks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "system/streamcursors.h"

namespace wpxconv::detail {

// The bytes a member is inflated from, readable again from the member's
// start: the member and whatever follows it, size bytes in all.
struct MemberBytes {
    std::uint64_t size = 0;
    // Copies the count bytes at offset, which lie inside size, to out.
    std::function<void(std::uint64_t offset, std::uint8_t* out, std::size_t count)> read;
};

// Inflates one gzip member, bytes after it ignored and never taken. The
// member must be whole: one cut short is std::runtime_error "Buffer error
// during gzip inflation.", any other damage (bad header, corrupt data, CRC-32
// or length mismatch, header CRC mismatch) "General error during gzip
// inflation.". Inputs and outputs of any size are taken in pieces.
//
// Where the build has ISA-L, ISA-L inflates; zlib otherwise. ISA-L checks
// less, and at other moments, than zlib, so whenever the member is refused
// or runs out, zlib reads it again from its start and its verdict is the
// one thrown: a member is refused exactly as zlib refuses it. One kind of
// member that zlib refuses is taken: ISA-L inflates a block whose Huffman
// code is incomplete for as long as no missing code turns up, so such a
// block, which no encoder writes, behind a trailer that records it is inflated.
//
// Two ways to feed it: push pieces of the member with inflate() and call
// requireEnded() when there are no more, or hand over the whole member at
// construction and pull the inflated bytes with read().
class GzipInflater {
public:
    // For a member pushed in pieces; memberBytes gives the same bytes again.
    explicit GzipInflater(MemberBytes memberBytes);
    GzipInflater(const std::uint8_t* member, std::size_t memberSize);
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Inflates from input into output, advancing both, until the member
    // needs more input than is left, output is full or the member has
    // ended. Throws either error, as zlib would for the input given so far.
    void inflate(ByteInput& input, ByteRoom& output);
    bool ended() const;
    // Throws the buffer error unless the member has ended (or the general
    // error, for damage zlib finds in the member): for the caller that has
    // no more input to give.
    void requireEnded() const;
    // From now on the CRC-32 of the header and of the data, and the length,
    // are neither computed nor checked: for a member already checked whole,
    // or one whose reader checks the data itself (GzipDataCheck).
    void skipCheckValues();
    // Bytes of the member taken so far; all of it, its trailer included, once it has ended.
    std::uint64_t memberBytesTaken() const;

    // Inflates up to room bytes of the member given at construction into
    // out and returns how many came; 0 once the member has ended.
    std::size_t read(std::uint8_t* out, std::size_t room);

private:
    class Engine;  // ISA-L's inflation judged by zlib, or zlib's alone
    std::unique_ptr<Engine> engine;
    ByteInput whole;  // what read() has left of the member given at construction
};

// The check a member's 8-byte trailer makes on what it inflates to (its
// CRC-32 and its length modulo 2^32, both little-endian), for a reader that
// has the inflater skip it and keeps it apart, piece by piece.
class GzipDataCheck {
public:
    // Made on the thread that starts the work: the CRC-32's code may be
    // loaded then (gzipinflate.cpp).
    GzipDataCheck();
    void add(const std::uint8_t* data, std::size_t size);
    // Whether both were given the same bytes, as far as a CRC-32 and a length tell.
    bool operator==(const GzipDataCheck&) const = default;
    // Throws std::runtime_error "General error during gzip inflation." when
    // the trailer at trailer does not record what was added.
    void requireTrailerMatches(const std::uint8_t* trailer) const;

private:
    std::uint32_t crc = 0;  // the CRC-32 of no bytes
    std::uint64_t length = 0;
};

inline constexpr std::size_t gzipTrailerSize = 8;

// Whether the member starting with these bytes (ID1, ID2, CM, FLG) has a
// header CRC (FLG.FHCRC), which only the inflater's own checks check.
inline constexpr std::size_t gzipFlagsEnd = 4;
bool gzipHeaderHasCrc(const std::uint8_t* firstFourBytes);

// The whole inflated member, grown by what was actually inflated.
std::vector<std::uint8_t> gzipInflate(const std::uint8_t* data, std::size_t size);

// The length a member's 8-byte trailer declares for what it inflates to,
// modulo 2^32 (ISIZE, the last four bytes, little-endian). A claim only:
// inflation alone tells the real length.
std::uint32_t gzipDeclaredLength(const std::uint8_t* lastFourBytes);

}  // namespace wpxconv::detail
