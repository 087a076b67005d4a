/*
 * Splits text into lines within one buffer, filled from a stream by refill() or by the caller
 * through append(). The unfinished line begins at lineStart, the search for its line feed resumes
 * at searchFrom, and the data ends at filled; the three stay in that order. Both ways of filling
 * first call makeRoom(), which moves the bytes, so pointers into the buffer do not outlast it.
 */
#include "text/linereader.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "format/messages.h"

namespace wpxconv::detail {

namespace {

// Large enough that reads cost little next to encoding; a longer line grows
// it, up to twice the longest line given whole.
constexpr std::size_t initialBufferSize = 1 << 16;

}  // namespace

LineReader::LineReader(std::istream& input) : input(&input), buffer(initialBufferSize) {}

LineReader::LineReader() : buffer(initialBufferSize) {}

std::size_t LineReader::append(std::string_view text) {
    makeRoom();
    // May take less than the whole text; the caller has to offer the rest again.
    const std::size_t taken = std::min(text.size(), buffer.size() - filled);
    std::memcpy(buffer.data() + filled, text.data(), taken);
    filled += taken;
    return taken;
}

bool LineReader::nextAfterRefills(std::string_view& line) {
    while (true) {
        const char* const data = buffer.data();
        // Both positions move together: a searchFrom left behind lineStart would wrap around in
        // makeRoom().
        if (cut.dropsRest()) lineStart = searchFrom = lineStart + cut.restIn({data + lineStart, filled - lineStart});
        if (!cut.dropsRest()) {
            const void* const lineFeed = std::memchr(data + searchFrom, '\n', filled - searchFrom);
            if (lineFeed != nullptr) {
                const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - data);
                give(lineStart, lineEnd - lineStart, line);
                lineStart = searchFrom = lineEnd + 1;
                return true;
            }
            // The next pass searches only new bytes, not the whole long line again.
            searchFrom = filled;
            if (LineCut::cutsUnended(filled - lineStart)) {
                give(lineStart, filled - lineStart, line);
                lineStart = filled;
                cut.startDroppingRest();
                return true;
            }
        }
        if (exhausted) {
            // A last line without a line feed is still given, but text ending in one yields no
            // extra empty line.
            if (lineStart == filled) return false;
            give(lineStart, filled - lineStart, line);
            lineStart = filled;
            return true;
        }
        // Without a stream, false here means that more text is needed; the unfinished line stays
        // buffered.
        if (input == nullptr) return false;
        refill();
    }
}

void LineReader::makeRoom() {
    const std::size_t pending = filled - lineStart;
    std::memmove(buffer.data(), buffer.data() + lineStart, pending);
    searchFrom -= lineStart;
    lineStart = 0;
    filled = pending;
    // Without growth a full buffer would leave no room, and refill() would read nothing forever.
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer
}

void LineReader::refill() {
    makeRoom();
    input->read(buffer.data() + filled, static_cast<std::streamsize>(buffer.size() - filled));
    filled += static_cast<std::size_t>(input->gcount());
    // A short read at the end sets fail along with eof, which is no error.
    if (input->bad() || (input->fail() && !input->eof())) throw std::runtime_error(Messages::inputNotRead);
    exhausted = !input->good();
}

}  // namespace wpxconv::detail
