#include "streamdecoding.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "interruptions.h"

namespace {

// What the check and the reading stage read of the stream at a time.
constexpr std::size_t streamPieceSize = std::size_t{256} << 10;
static_assert(DecodedText::maxPieceSize - DecodedText::minPieceBeforeMark >= maxLineLength,
              "room for the longest line in a piece that starts with the text kept back");
// Pieces each stage may be ahead of the next by.
constexpr std::size_t piecesAhead = 6;

struct StreamPiece {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(streamPieceSize);
    std::size_t size = 0;
};

template <typename PieceType>
class PieceRing {
public:
    using Fill = std::function<bool(PieceType&)>;

    explicit PieceRing(Fill fill) : pieces(piecesAhead), filledSome(piecesAhead), fill(std::move(fill)) {}

    // Starts the thread, once what fill() uses is all there.
    void start() {
        try {
            // The thread starts with the interruptions blocked, so they stay
            // with the thread that writes the output.
            const InterruptionsBlocked blocked;
            worker = std::thread(&PieceRing::run, this);
        } catch (const std::system_error&) {
            // No thread to be had: next() fills on the calling thread.
        }
    }

    ~PieceRing() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (worker.joinable()) worker.join();
    }

    PieceRing(const PieceRing&) = delete;
    PieceRing& operator=(const PieceRing&) = delete;

    // The next piece filled, nullptr at the end; the piece handed out before
    // goes back to be filled again. Throws what fill() threw.
    const PieceType* next() {
        if (!worker.joinable()) {
            if (atEnd || !fill(pieces[0])) {
                atEnd = true;
                return nullptr;
            }
            return &pieces[0];
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (holding) {
            holding = false;
            ++released;
            changed.notify_all();
        }
        changed.wait(lock, [&] { return filled > taken; });
        const std::size_t slot = taken % pieces.size();
        if (!filledSome[slot]) {
            if (failure) std::rethrow_exception(failure);
            return nullptr;
        }
        ++taken;
        holding = true;
        return &pieces[slot];
    }

private:
    void run() {
        for (std::uint64_t index = 0;; ++index) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return stopping || index - released < pieces.size(); });
                if (stopping) return;
            }
            const std::size_t slot = index % pieces.size();
            bool more = false;
            std::exception_ptr error;
            try {
                more = fill(pieces[slot]);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                filledSome[slot] = more;
                failure = error;
                ++filled;
            }
            changed.notify_all();
            if (!more) return;  // the end, or the failure that stands for it
        }
    }

    std::vector<PieceType> pieces;
    std::vector<unsigned char> filledSome;  // of each piece, whether fill() gave it content
    Fill fill;
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t filled = 0;    // pieces filled so far, the end included
    std::uint64_t taken = 0;     // pieces handed out
    std::uint64_t released = 0;  // pieces handed back
    bool holding = false;        // whether the caller holds the last piece handed out
    bool stopping = false;
    bool atEnd = false;  // without a thread: the end was reached
    std::exception_ptr failure;
    std::thread worker;
};

// The first stage of both walks.
std::function<bool(StreamPiece&)> readingStage(SectionStream& stream) {
    return [&stream](StreamPiece& piece) {
        piece.size = stream.read(piece.bytes.data(), piece.bytes.size());
        return piece.size != 0;
    };
}

}  // namespace

CheckedStream checkStream(SectionStream& stream, const std::function<void(std::uint64_t)>& lineMarked,
                          const std::function<void(std::uint64_t)>& walkOver) {
    BGCodeDecoder decoder;
    std::exception_ptr badEntry;
    GzipDataCheck dataCheck;
    {
        PieceRing<StreamPiece> pieces(readingStage(stream));
        pieces.start();
        std::uint64_t nextMark = 0;
        const auto checkPiece = [&](ByteInput input) {
            while (true) {
                decoder.check(input, nextMark);
                if (input.available == 0) return;
                lineMarked(decoder.streamPosition());  // stopped before a marked line, with a byte of it read
                nextMark += linesPerProgressMark;
            }
        };
        // After a bad entry a member is still inflated to its end, and
        // checked: damage to it outranks the entry's error.
        while (!badEntry || stream.compressed()) {
            const StreamPiece* const piece = pieces.next();  // what the stream throws leaves from here
            if (piece == nullptr) break;
            if (stream.leavesDataCheck()) dataCheck.add(piece->bytes.data(), piece->size);
            if (badEntry) continue;
            try {
                checkPiece({piece->bytes.data(), piece->size});
            } catch (const std::exception&) {
                badEntry = std::current_exception();
            }
        }
        if (!badEntry) {
            try {
                decoder.finish();
            } catch (const std::exception&) {
                badEntry = std::current_exception();
            }
        }
    }  // the reading stage stops here
    if (stream.leavesDataCheck()) stream.requireTrailerMatches(dataCheck);
    if (badEntry) stream.skipToEnd();  // a plain section's rest, left unread
    walkOver(stream.length());
    if (badEntry) std::rethrow_exception(badEntry);
    return {decoder.lineCount(), stream.length()};
}

// Declared in this order, the decoding stage stops before the reading one it takes from.
struct DecodedText::Stages {
    PieceRing<StreamPiece> streamPieces;
    PieceRing<TextPiece> textPieces;

    Stages(SectionStream& stream, DecodedText& text)
        : streamPieces(readingStage(stream)),
          textPieces([&text](TextPiece& piece) { return text.decodePiece(piece); }) {}
};

DecodedText::DecodedText(SectionStream& stream)
    : keptBack(minPieceBeforeMark), stages(std::make_unique<Stages>(stream, *this)) {
    stages->streamPieces.start();
    stages->textPieces.start();
}

DecodedText::~DecodedText() = default;

DecodedText::Piece DecodedText::next() {
    const TextPiece* const piece = stages->textPieces.next();
    if (piece == nullptr) return {};
    return {std::string_view(piece->text.data(), piece->size), piece->endsMarkedLine, piece->markedLine};
}

bool DecodedText::decodePiece(TextPiece& piece) {
    if (finished) return false;
    if (piece.text.empty()) piece.text.resize(maxPieceSize);
    std::memcpy(piece.text.data(), keptBack.data(), keptBackSize);
    std::size_t used = keptBackSize;
    keptBackSize = 0;
    piece.endsMarkedLine = false;
    while (true) {
        if (input.available == 0 && !decoder.holdsWholeEntry()) {
            const StreamPiece* const streamPiece = stages->streamPieces.next();
            if (streamPiece == nullptr) {
                decoder.finish();
                finished = true;
                piece.size = used;
                return used != 0;
            }
            input = {streamPiece->bytes.data(), streamPiece->size};
        }
        TextRoom room{piece.text.data() + used, piece.text.size() - used};
        decoder.decode(input, room, lineLimit);
        used = static_cast<std::size_t>(room.next - piece.text.data());
        if (decoder.lineCount() == lineLimit) {
            piece.size = used;
            piece.endsMarkedLine = true;
            piece.markedLine = lineLimit - 1;
            lineLimit += linesPerProgressMark;
            return true;
        }
        if (input.available > 0 || decoder.holdsWholeEntry()) {
            // Out of room. The end of the text starts the next piece, so
            // that the piece before the next mark is never a small one.
            piece.size = used - minPieceBeforeMark;
            std::memcpy(keptBack.data(), piece.text.data() + piece.size, minPieceBeforeMark);
            keptBackSize = minPieceBeforeMark;
            return true;
        }
    }
}
