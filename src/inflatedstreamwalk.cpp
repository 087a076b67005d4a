/*
 * Walks a gzip member's inflated entries through a sliding window of bounded size; call hasEntry
 * before each decodeEntry, which does not refill.
 */
#include "inflatedstreamwalk.h"

#include <cstring>

#include "bgcoderecords.h"
#include "disassemblerwpx.h"

namespace {

constexpr std::size_t maxEntrySize = headerRecordSize + maxCommentLength;
constexpr std::size_t windowSize = (std::size_t{1} << 20) + maxEntrySize;

}  // namespace

InflatedStreamWalk::InflatedStreamWalk(const std::uint8_t* member, std::size_t memberSize)
    : inflater(member, memberSize), window(windowSize) {
    refill();
    // A stream of 16 bytes or less holds no entry.
    position = filled > bgCodeMasterHeaderSize ? bgCodeMasterHeaderSize : filled;
}

void InflatedStreamWalk::refill() {
    std::memmove(window.data(), window.data() + position, filled - position);
    windowStart += position;
    filled -= position;
    position = 0;
    // Room is nonzero here, so a read of 0 bytes means the member ended, not that the window is
    // full.
    while (!ended && filled < window.size()) {
        const std::size_t got = inflater.read(window.data() + filled, window.size() - filled);
        if (got == 0) ended = true;
        filled += got;
    }
}

bool InflatedStreamWalk::hasEntry() {
    // Keeps a longest-possible entry whole in the window, except at the stream's end.
    if (!ended && filled - position < maxEntrySize) refill();
    return position < filled;
}

void InflatedStreamWalk::decodeEntry(const DisassemblerWPX& decoder, TextBuffer& line) {
    decoder.interpretLine(window, position, filled, line);
}

// Drops the remaining bytes undecoded, but still inflates them, so a truncated member throws.
void InflatedStreamWalk::inflateToEnd() {
    while (!ended) {
        position = filled;
        refill();
    }
}
