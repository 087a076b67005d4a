#pragma once

// Shared by the fuzz targets: an invariant that does not hold is a finding;
// an input is handed over in pieces cut where its bytes say.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <vector>

inline void requireInvariant(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// Whether message is one of the given texts, or one of them behind prefix.
inline bool isOneOf(std::string_view message, std::initializer_list<std::string_view> texts,
                    std::string_view prefix = {}) {
    for (const std::string_view text : texts) {
        if (message == text) return true;
        if (!prefix.empty() && message.size() == prefix.size() + text.size() && message.starts_with(prefix) &&
            message.ends_with(text)) {
            return true;
        }
    }
    return false;
}

// The sizes of the pieces to hand an input of size bytes over in, summing to
// size, derived from the bytes themselves so that the fuzzer moves the cuts
// as it changes the input: a hash of the whole input seeds a generator that
// picks the largest piece (2 bytes, 17, 600, or past the longest entry of
// 65539) and then each piece's size up to it, 0 (an empty piece) included.
inline std::vector<std::size_t> pieceSizesFor(const std::uint8_t* data, std::size_t size) {
    std::uint64_t state = 0xcbf29ce484222325;  // FNV-1a
    for (std::size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 0x100000001b3;
    const auto next = [&state] {  // splitmix64
        std::uint64_t z = state += 0x9e3779b97f4a7c15;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    };
    constexpr std::size_t largestPieces[] = {2, 17, 600, 70000};
    const std::size_t largest = largestPieces[next() % std::size(largestPieces)];
    std::vector<std::size_t> sizes;
    for (std::size_t left = size; left > 0;) {
        const std::size_t piece = std::min<std::size_t>(next() % (largest + 1), left);
        sizes.push_back(piece);
        left -= piece;
    }
    return sizes;
}
