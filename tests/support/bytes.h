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
