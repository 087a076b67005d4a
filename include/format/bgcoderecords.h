#pragma once

// The BGCode stream's records, and the only code that knows their bits: the
// master header, the header record that opens every entry, the argument
// record of a command, and the stored form of a comment's bytes.
//
// A record is held in memory exactly as stored (multi-byte fields already
// big-endian), so storing one is a copy; its fields are set by packing a
// fields struct and read by unpacking it. Everything on the hot paths is
// inline, so a record built or read here costs what hand-written shifts do.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/endianess.h"

namespace wpxconv::detail {

inline constexpr std::uint8_t headerCodeID = 6;  // the kind of a header record
inline constexpr std::uint8_t dataCodeID = 4;    // the kind of an argument record

inline constexpr std::uint8_t commentCode = 15;
inline constexpr std::uint8_t commandCodeCount = 4;  // codes 0 to 3, G, M, T and D; 4 to 14 name nothing
inline constexpr std::size_t maxArgumentCount = 15;  // what the 4-bit count can hold
inline constexpr std::size_t maxCommentLength = 0xFFFF;

// Comment bytes are stored shifted down by this much, so a space is 0.
inline constexpr std::uint8_t commentByteOffset = 0x20;

inline constexpr std::size_t bgCodeMasterHeaderSize = 16;
inline constexpr std::uint8_t bgCodeVersion = 1;

// The 16 bytes that open every stream: the signature "BGCODE\n", a zero
// byte, the version, then zeros.
std::vector<std::uint8_t> bgCodeMasterHeader();
// Whether the size bytes at bytes start with the master header's signature
// and the zero byte after it, whatever the version that follows.
bool startsWithBGCodeSignature(const std::uint8_t* bytes, std::size_t size);

// Opens every entry, as stored.
struct HeaderBGCodeWPX {
    std::uint8_t kindAndChecksum = 0;  // bits 7-5 kind, bit 4 reserved (0), bits 3-0 checksum nibble
    std::uint8_t countAndCode = 0;     // bits 7-4 argument count, bits 3-0 code (0-3 G/M/T/D, 15 comment)
    std::uint8_t number[2] = {};       // big-endian: command number, or comment length
};

// One argument of a command entry, as stored.
struct DataBGCodeWPX {
    std::uint8_t kindAndLetter = 0;  // bits 7-5 kind, bits 4-0 letter - 'A'
    std::uint8_t value[4] = {};      // big-endian IEEE-754 single precision
};

inline constexpr std::size_t headerRecordSize = 4;
inline constexpr std::size_t dataRecordSize = 5;
static_assert(sizeof(HeaderBGCodeWPX) == headerRecordSize);
static_assert(sizeof(DataBGCodeWPX) == dataRecordSize);

inline constexpr std::size_t maxCommandEntrySize = headerRecordSize + maxArgumentCount * dataRecordSize;

// The fields of a header record in host order. A writer names the fields it
// sets and leaves the kind, the reserved bit and the nibble as they are.
struct HeaderFields {
    std::uint8_t kind = headerCodeID;  // 3 bits
    std::uint8_t reserved = 0;         // 1 bit, 0 in every record written
    std::uint8_t checksumNibble = 0;   // 4 bits
    std::uint8_t argumentCount = 0;    // 4 bits, 0 in a comment entry
    std::uint8_t code = 0;             // 4 bits: 0-3 G/M/T/D, commentCode
    std::uint16_t number = 0;          // the command number, or the comment's length
};

// The fields of an argument record in host order.
struct ArgumentFields {
    std::uint8_t kind = dataCodeID;  // 3 bits
    char letter = 'A';               // 'A' plus the 5-bit index: 'A' to 'Z', past 'Z' only when damaged
    float value = 0;
};

namespace recordBits {

inline constexpr unsigned kindShift = 5;  // the kind in both records
inline constexpr std::uint8_t kindMask = 0x07;
inline constexpr unsigned reservedShift = 4;
inline constexpr std::uint8_t reservedMask = 0x01;
inline constexpr std::uint8_t nibbleMask = 0x0F;  // the checksum nibble, below the reserved bit
inline constexpr unsigned countShift = 4;
inline constexpr std::uint8_t countMask = 0x0F;
inline constexpr std::uint8_t codeMask = 0x0F;  // the code, below the count
inline constexpr std::uint8_t letterMask = 0x1F;

}  // namespace recordBits

// The record of fields, each cut to its width (an argument count of 16 is
// stored as 0).
inline HeaderBGCodeWPX packHeader(const HeaderFields& fields) {
    using namespace recordBits;
    HeaderBGCodeWPX header;
    header.kindAndChecksum = static_cast<std::uint8_t>((fields.kind & kindMask) << kindShift |              // kind
                                                       (fields.reserved & reservedMask) << reservedShift |  // reserved
                                                       (fields.checksumNibble & nibbleMask));               // nibble
    header.countAndCode = static_cast<std::uint8_t>((fields.argumentCount & countMask) << countShift |      // count
                                                    (fields.code & codeMask));                              // code
    const std::uint16_t storedNumber = bigEndianWord(fields.number);
    std::memcpy(header.number, &storedNumber, sizeof storedNumber);  // number or length
    return header;
}

inline HeaderFields unpackHeader(const HeaderBGCodeWPX& header) {
    using namespace recordBits;
    std::uint16_t storedNumber;
    std::memcpy(&storedNumber, header.number, sizeof storedNumber);
    HeaderFields fields;
    fields.kind = static_cast<std::uint8_t>(header.kindAndChecksum >> kindShift & kindMask);
    fields.reserved = static_cast<std::uint8_t>(header.kindAndChecksum >> reservedShift & reservedMask);
    fields.checksumNibble = static_cast<std::uint8_t>(header.kindAndChecksum & nibbleMask);
    fields.argumentCount = static_cast<std::uint8_t>(header.countAndCode >> countShift & countMask);
    fields.code = static_cast<std::uint8_t>(header.countAndCode & codeMask);
    fields.number = bigEndianWord(storedNumber);
    return fields;
}

// The record of fields, whose letter is one of 'A' to 'Z': every writer
// checks it first, so it is not cut to its 5 bits again here.
inline DataBGCodeWPX packArgument(const ArgumentFields& fields) {
    using namespace recordBits;
    DataBGCodeWPX argument;
    argument.kindAndLetter = static_cast<std::uint8_t>((fields.kind & kindMask) << kindShift |  // kind
                                                       (fields.letter - 'A'));                  // letter
    const std::uint32_t storedValue = bigEndianFloatBits(fields.value);
    std::memcpy(argument.value, &storedValue, sizeof storedValue);  // value
    return argument;
}

inline ArgumentFields unpackArgument(const DataBGCodeWPX& argument) {
    using namespace recordBits;
    std::uint32_t storedValue;
    std::memcpy(&storedValue, argument.value, sizeof storedValue);
    ArgumentFields fields;
    fields.kind = static_cast<std::uint8_t>(argument.kindAndLetter >> kindShift & kindMask);
    fields.letter = static_cast<char>('A' + (argument.kindAndLetter & letterMask));
    fields.value = floatFromBigEndianBits(storedValue);
    return fields;
}

// The checksum nibble of a header whose entry has checksum (Fletcher-16, or
// only its low byte): the checksum's low 4 bits.
inline constexpr std::uint8_t checksumNibbleOf(std::uint32_t checksum) {
    return static_cast<std::uint8_t>(checksum & recordBits::nibbleMask);
}
// Replaces the checksum nibble of header; the nibble is cut to its 4 bits.
inline void setChecksumNibble(HeaderBGCodeWPX& header, std::uint8_t nibble) {
    using namespace recordBits;
    header.kindAndChecksum = static_cast<std::uint8_t>((header.kindAndChecksum & ~nibbleMask) | (nibble & nibbleMask));
}

// The fields of the record stored at stored (4 or 5 bytes).
inline HeaderFields readHeader(const std::uint8_t* stored) {
    HeaderBGCodeWPX header;
    std::memcpy(&header, stored, sizeof header);
    return unpackHeader(header);
}
inline ArgumentFields readArgument(const std::uint8_t* stored) {
    DataBGCodeWPX argument;
    std::memcpy(&argument, stored, sizeof argument);
    return unpackArgument(argument);
}

// The size of the entry that header opens: the header, and the comment's
// bytes or the arguments' records.
inline std::size_t entrySizeOf(const HeaderFields& header) {
    return headerRecordSize +
           (header.code == commentCode ? std::size_t{header.number} : header.argumentCount * dataRecordSize);
}

// A comment's byte as stored, and back.
inline constexpr std::uint8_t storedCommentByte(char character) {
    return static_cast<std::uint8_t>(character - commentByteOffset);
}
inline constexpr char commentCharacter(std::uint8_t stored) { return static_cast<char>(stored + commentByteOffset); }

}  // namespace wpxconv::detail
