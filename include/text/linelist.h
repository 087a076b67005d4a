#pragma once

// Decoded G-code held whole in memory, for the callers that want it so (the
// tests, the fuzz targets, the benchmarks): one text, each line followed by
// a line feed, and the number of lines. The program itself never holds it.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "system/textbuffer.h"

namespace wpxconv::detail {

class LineList {
public:
    // Appends text that goes on where the text so far ends; the caller
    // counts the lines with addLines() once their text is all appended.
    // Throws std::bad_alloc.
    void appendText(std::string_view text) {
        if (text.empty()) return;
        std::memcpy(content.reserveTail(text.size()), text.data(), text.size());
        content.commit(text.size());
    }
    void addLines(std::uint64_t count) { lineCount += count; }

    std::uint64_t size() const { return lineCount; }
    bool empty() const { return lineCount == 0; }

    // All lines, each with its line feed.
    std::string_view text() const { return content.view(); }

private:
    TextBuffer content;
    std::uint64_t lineCount = 0;
};

}  // namespace wpxconv::detail
