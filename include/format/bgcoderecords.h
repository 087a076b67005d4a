#pragma once

// The two record kinds of a BGCode stream, held in memory exactly as stored:
// multi-byte fields are already big-endian, so storing a record is a copy.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wpxconv::detail {

inline constexpr std::uint8_t headerCodeID = 6;  // bits 7-5 of a header record's byte 0
inline constexpr std::uint8_t dataCodeID = 4;    // bits 7-5 of an argument record's byte 0

inline constexpr std::uint8_t commentCode = 15;
inline constexpr std::size_t maxArgumentCount = 15;  // what the 4-bit count can hold
inline constexpr std::size_t maxCommentLength = 0xFFFF;
inline constexpr std::size_t bgCodeMasterHeaderSize = 16;
inline constexpr std::uint8_t bgCodeVersion = 1;

// The 16 bytes that open every stream: the signature "BGCODE\n", a zero
// byte, the version, then zeros.
std::vector<std::uint8_t> bgCodeMasterHeader();

// Opens every entry.
struct HeaderBGCodeWPX {
    std::uint8_t kindAndChecksum = 0;  // bits 7-5 kind, bit 4 reserved (0), bits 3-0 checksum nibble
    std::uint8_t countAndCode = 0;     // bits 7-4 argument count, bits 3-0 code (0-3 G/M/T/D, 15 comment)
    std::uint8_t number[2] = {};       // big-endian: command number, or comment length
};

// One argument of a command entry.
struct DataBGCodeWPX {
    std::uint8_t kindAndLetter = 0;  // bits 7-5 kind, bits 4-0 letter - 'A'
    std::uint8_t value[4] = {};      // big-endian IEEE-754 single precision
};

inline constexpr std::size_t headerRecordSize = 4;
inline constexpr std::size_t dataRecordSize = 5;
static_assert(sizeof(HeaderBGCodeWPX) == headerRecordSize);
static_assert(sizeof(DataBGCodeWPX) == dataRecordSize);

inline constexpr std::size_t maxCommandEntrySize = headerRecordSize + maxArgumentCount * dataRecordSize;

}  // namespace wpxconv::detail
