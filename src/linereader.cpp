/*
 * Hands out the lines of a stream as views into one buffer. next() looks for a line feed and, when
 * there is none, has refill() move the unfinished line to the front and read more behind it. A
 * view must be used before the following call, which may move or reallocate the text under it.
 */
#include "linereader.h"

#include <cstring>

namespace {

// Large enough that reads cost little next to encoding; a longer line grows it.
constexpr std::size_t initialBufferSize = 1 << 16;

}  // namespace

LineReader::LineReader(std::istream& input) : input(input), buffer(initialBufferSize) {}

bool LineReader::next(std::string_view& line) {
    while (true) {
        const char* const data = buffer.data();
        const void* const lineFeed = std::memchr(data + searchFrom, '\n', filled - searchFrom);
        if (lineFeed != nullptr) {
            const std::size_t lineEnd = static_cast<const char*>(lineFeed) - data;
            line = std::string_view(data + lineStart, lineEnd - lineStart);
            lineStart = searchFrom = lineEnd + 1;
            return true;
        }
        searchFrom = filled;
        if (exhausted) {
            // Input that ends without a line feed still yields its leftover as a last line; an end
            // right after one yields no extra empty line.
            if (lineStart == filled) return false;
            line = std::string_view(data + lineStart, filled - lineStart);
            lineStart = filled;
            return true;
        }
        refill();
    }
}

void LineReader::refill() {
    const std::size_t pending = filled - lineStart;
    std::memmove(buffer.data(), buffer.data() + lineStart, pending);
    searchFrom -= lineStart;
    lineStart = 0;
    filled = pending;
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer

    input.read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
    filled += static_cast<std::size_t>(input.gcount());
    exhausted = !input.good();
}
