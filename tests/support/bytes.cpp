#include "bytes.h"

#include <cstdio>
#include <stdexcept>

Bytes hexBytes(std::string_view hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex) {
        if (c == ' ') continue;
        digits += c;
        if (digits.size() == 2) {
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (std::uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        if (!text.empty()) text += ' ';
        text += digits;
    }
    return text;
}

Bytes bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

Bytes bgcodeMasterHeader() { return hexBytes("42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00"); }
