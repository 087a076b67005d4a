#pragma once

// Shared by the fuzz targets: an invariant that does not hold is a finding.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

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
