#pragma once

#include <cstdint>
#include <vector>

#include "gzipinflate.h"
#include "textbuffer.h"

class DisassemblerWPX;

// Walks the entries of a gzip-compressed BGCode stream while inflating it,
// through a window that always holds a whole entry, so the inflated stream
// is never held at once. The stream's 16-byte master header is skipped.
class InflatedStreamWalk {
public:
    InflatedStreamWalk(const std::uint8_t* member, std::size_t memberSize);

    // Whether another entry starts before the end of the stream.
    bool hasEntry();
    // Decodes the next entry into line.
    void decodeEntry(const DisassemblerWPX& decoder, TextBuffer& line);

    // Offset in the inflated stream of the next entry.
    std::uint64_t streamPosition() const { return windowStart + position; }
    // Length of the inflated stream; final once hasEntry() is false or inflateToEnd() ran.
    std::uint64_t streamLength() const { return windowStart + filled; }
    // Inflates the rest of the member, checking it, without decoding.
    void inflateToEnd();

private:
    void refill();

    GzipInflater inflater;
    std::vector<std::uint8_t> window;
    std::uint64_t windowStart = 0;  // stream offset of window[0]
    std::uint64_t position = 0;     // next entry, in the window
    std::uint64_t filled = 0;       // bytes of the window that hold stream data
    bool ended = false;
};
