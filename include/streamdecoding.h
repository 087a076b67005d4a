#pragma once

// The two walks over the BGCode stream of a section. The first checks every
// entry without making text, so that a container is known to decode before
// anything is written; the second hands out the text in pieces of a fixed
// buffer. Neither holds more than a few pieces of the stream and of the text,
// whatever its length.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "bgcodedecoder.h"
#include "sectionstream.h"

// Progress is reported at every line whose index is a multiple of this.
inline constexpr std::uint64_t linesPerProgressMark = 10000;

struct CheckedStream {
    std::uint64_t lineCount = 0;
    std::uint64_t streamLength = 0;
};

// Reads the whole stream and checks every entry, the stream read ahead on a
// thread of its own as for DecodedText. lineMarked gets the stream offset of
// each line whose index is a multiple of linesPerProgressMark, before that
// line is checked, once a byte of it has been read. walkOver gets the
// stream's length once it is known to be sound: at its end, or after a bad
// entry, once the rest is passed over; never after a failed read or a
// damaged member. Throws what stream throws, and the decoder's errors; damage
// to a gzip member anywhere outranks a bad entry.
CheckedStream checkStream(SectionStream& stream, const std::function<void(std::uint64_t)>& lineMarked,
                          const std::function<void(std::uint64_t)>& walkOver);

// The text of a stream, each line with its line feed, handed out in pieces.
// Three stages run side by side, each a few pieces of a fixed size ahead of
// the next: a thread reads the stream (inflating it, for a compressed
// section), a thread decodes it, and the caller writes what next() hands
// out. Without threads to be had, next() does it all on the calling thread.
class DecodedText {
public:
    struct Piece {
        std::string_view text;  // empty once all the text is handed out
        // Whether the piece ends with the line feed of a line whose index is
        // a multiple of linesPerProgressMark, and that index.
        bool endsMarkedLine = false;
        std::uint64_t markedLine = 0;
    };

    // Each marked line ends a piece, and pieces end nowhere else except
    // where a piece is full. The last piece before a marked line is then
    // never shorter than minPieceBeforeMark, or the text since the marked
    // line before, when shorter: a writer that gathers small writes has sent
    // all of it when the piece is written. The first piece is line 0 alone.
    static constexpr std::size_t minPieceBeforeMark = 1024;
    // No piece holds more text than this.
    static constexpr std::size_t maxPieceSize = std::size_t{256} << 10;

    // stream must outlive the object; it is read on another thread.
    explicit DecodedText(SectionStream& stream);
    ~DecodedText();
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    // The next piece, valid until the next call. Throws the decoder's errors
    // and what stream throws.
    Piece next();
    // The lines decoded: to be asked once next() has handed out the end,
    // the decoding stage being done with them then.
    std::uint64_t lineCount() const { return decoder.lineCount(); }

private:
    struct TextPiece {
        std::vector<char> text;
        std::size_t size = 0;
        bool endsMarkedLine = false;
        std::uint64_t markedLine = 0;
    };
    struct Stages;

    // Decodes into piece up to its end, the next marked line or the end of
    // the text; false when there is no text left. Runs on the decoding stage.
    bool decodePiece(TextPiece& piece);

    // The decoding stage's own.
    BGCodeDecoder decoder;
    ByteInput input;             // what is left of the stream piece being decoded
    std::vector<char> keptBack;  // the end of the last full piece, which starts the next one
    std::size_t keptBackSize = 0;
    std::uint64_t lineLimit = 1;  // the line after the next marked one
    bool finished = false;

    std::unique_ptr<Stages> stages;
};
