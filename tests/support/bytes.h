#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// "C0 00 00 1C" -> bytes.
Bytes hexBytes(std::string_view hex);
std::string toHex(const Bytes& bytes);
Bytes bytesOf(std::string_view text);

// The 16-byte master header of a BGCode stream: "BGCODE\n", 0, version 1, zeros.
Bytes bgcodeMasterHeader();

// stream (a master header, then entries) with the checksum nibble of every
// whole entry set as the format defines it: the first sum of Fletcher-16
// (0xFF plus the covered bytes, modulo 255, where 0 is kept as 0xFF), low 4
// bits. A comment's sum covers all of it but its first byte; a command's all
// of it but its last byte, with the nibble 0. An entry the stream's end cuts
// short is left as it is.
Bytes withChecksumNibbles(Bytes stream);

// Whether stream is one the encoders could have written, by the format's
// rules read here on their own: the master header, then whole entries, each
// a header of kind 6 with the reserved bit 0 and the nibble
// withChecksumNibbles gives it, a code of 0 to 3 with arguments of kind 4 and
// a letter from A to Z, or a comment (code 15, no argument count) with no
// byte that reads back as a line feed (0xEA).
bool followsTheFormat(const Bytes& stream);

// Big-endian fields of a byte image, read by the test itself.
std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t offset, std::size_t width);

// Raw deflate data (no wrapper, 32 KiB window) of data, made by zlib
// directly at level and strategy (zlib's Z_DEFAULT_STRATEGY is 0, Z_FIXED 4)
// by a stream primed with dictionary, the bytes that data follows, and ended
// by flush (Z_FINISH is 4; Z_SYNC_FLUSH 2 and Z_FULL_FLUSH 3 leave the data
// unfinished, for more to follow).
Bytes rawDeflate(const Bytes& data, int level = 9, int strategy = 0, const Bytes& dictionary = {}, int flush = 4);

// Inflates one gzip member with zlib directly; throws when zlib refuses it.
Bytes inflateGzip(const Bytes& member);
