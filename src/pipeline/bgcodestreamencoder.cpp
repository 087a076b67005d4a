#include "pipeline/bgcodestreamencoder.h"

#include <algorithm>
#include <utility>

namespace wpxconv::detail {

BGCodeStreamEncoder::BGCodeStreamEncoder(LineEncoder& lineEncoder, std::vector<std::uint8_t> streamStart,
                                         StreamSink sink, std::int64_t textSize)
    : lineEncoder(lineEncoder), sink(std::move(sink)), piece(std::move(streamStart)) {
    // Room for a whole piece and the entries of one more line, so the piece
    // never moves; for a text whose whole stream takes less, room for that
    // alone (its last line may lack a line feed), which matters where the
    // address space is limited.
    std::size_t room = streamPieceSize + maxLineEntries;
    if (textSize >= 0 && static_cast<std::uint64_t>(textSize) < streamPieceSize) {
        room = std::min(room, piece.size() + streamBytesPerTextByte * (static_cast<std::size_t>(textSize) + 1));
    }
    piece.reserve(room);
}

void BGCodeStreamEncoder::feed(std::string_view text) {
    while (!text.empty()) {
        text.remove_prefix(pendingText.append(text));
        std::string_view line;
        while (pendingText.next(line)) encodeLine(line);
    }
}

void BGCodeStreamEncoder::passPieceOn() {
    sink(piece.data(), piece.size());
    piece.clear();
}

void BGCodeStreamEncoder::finish() {
    pendingText.endInput();
    std::string_view line;
    while (pendingText.next(line)) encodeLine(line);
    passPieceOn();
}

}  // namespace wpxconv::detail
