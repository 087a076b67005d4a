#pragma once

// A G-code text into a BGCode stream as it arrives, on the calling thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bgcode/lineencoder.h"
#include "bgcode/lineerror.h"
#include "format/bgcoderecords.h"
#include "system/bytesink.h"
#include "text/linereader.h"

namespace wpxconv::detail {

// Encodes a G-code text into a BGCode stream as it arrives: the text comes
// in pieces cut anywhere, even inside a line, and the stream, master header
// first, goes to a sink in pieces of about 1 MiB, so neither is held whole.
// The lines are encoded by the line encoder it is given, with its errors,
// each naming its line (lineerror.h).
class BGCodeStreamEncoder {
public:
    // The stream starts with streamStart, its master header. textSize is
    // the length of the whole text where it is known, and negative where not.
    BGCodeStreamEncoder(LineEncoder& lineEncoder, std::vector<std::uint8_t> streamStart, StreamSink sink,
                        std::int64_t textSize = -1);

    // The next piece of the text.
    void feed(std::string_view text);
    // One whole line, without its line feed, for a caller that cuts the text itself.
    void encodeLine(std::string_view line) {
        ++linesTaken;
        try {
            lineEncoder.encodeLine(line, piece);
        } catch (...) {
            rethrowNamingLine(std::current_exception(), linesTaken);
        }
        if (piece.size() >= streamPieceSize) passPieceOn();
    }
    // The end of the text: its last line, and the rest of the stream.
    void finish();

    // The stream goes to the sink in pieces of this size, or a line more.
    static constexpr std::size_t streamPieceSize = std::size_t{1} << 20;
    // The most one line adds: a command entry and a comment entry of the longest comment.
    static constexpr std::size_t maxLineEntries = maxCommandEntrySize + headerRecordSize + maxCommentLength;
    // The entries of a line take no more than twice its text with its line
    // feed (";" alone: a 4-byte entry), and G-code's lines about half of it.
    static constexpr std::size_t streamBytesPerTextByte = 2;

private:
    void passPieceOn();

    LineEncoder& lineEncoder;
    StreamSink sink;
    LineReader pendingText;
    std::vector<std::uint8_t> piece;
    std::uint64_t linesTaken = 0;
};

}  // namespace wpxconv::detail
