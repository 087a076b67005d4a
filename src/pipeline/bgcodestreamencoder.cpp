#include "pipeline/bgcodestreamencoder.h"

#include <utility>

namespace wpxconv::detail {

BGCodeStreamEncoder::BGCodeStreamEncoder(LineEncoder& lineEncoder, std::vector<std::uint8_t> streamStart,
                                         StreamSink sink)
    : lineEncoder(lineEncoder), sink(std::move(sink)), piece(std::move(streamStart)) {
    // Room for a whole piece and the entries of one more line, so the piece never moves.
    piece.reserve(streamPieceSize + maxLineEntries);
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
