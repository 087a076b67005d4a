#pragma once

// The two walks over the BGCode stream of a section. The first checks every
// entry without making text, so that a container is known to decode before
// anything is written; the second hands out the text in pieces of a fixed
// buffer. Neither holds more than a few pieces of the stream and of the text,
// whatever its length.
//
// The threads of a run that decodes, and the signals each may receive. The
// thread that calls checkStream() and next() is the one that writes: in the
// program it is the main thread, which prints the progress lines of the
// check, writes the screenshot once the check is done, then writes each
// piece of text to the output and prints the progress line due after it,
// and in the end closes the output or prints the error. The other threads
// only make the text, and neither write a file nor print:
// - the reading stage reads the stream, inflating a compressed section, a
//   few pieces ahead, for either walk;
// - with workers, the cutting thread cuts the stream into jobs of whole
//   entries, the workers decode them side by side, and the cutting thread
//   passes them on decoded and in order, several jobs ahead of the writing
//   thread, and takes them back once their text is written; without
//   workers, the writing thread cuts and decodes itself.
// So the writes overlap the making of the text, and the writing thread's
// time goes to the writes themselves.
//
// Every one of those threads starts with the interruptions (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ; see interruptions.h) blocked, which
// leaves the writing thread the only one of the run that receives them: a
// signal sent to the process goes to it, and SIGPIPE and SIGXFSZ, which go
// to the thread whose write raised them, can only come from its own writes,
// to a file or of a progress line into a pipe nobody reads. The handler
// therefore runs on the thread that writes the file it empties, between two
// of its writes, and no other thread writes there: once the handler has
// emptied the file, no write can land after the truncation, and the signal
// then ends the process. The writes get no thread of their own, as the
// library promises (wpxconv.h): progress is reported on the calling
// thread, and a write into a pipe nobody reads raises SIGPIPE there.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bgcode/bgcodedecoder.h"
#include "container/sectionstream.h"
#include "format/constants.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

struct CheckedStream {
    std::uint64_t lineCount = 0;
    std::uint64_t streamLength = 0;
    GzipDataCheck storedBytes;  // of the section bytes the walk read
};

// Reads the whole stream and checks every entry, the stream read ahead on a
// thread of its own as for DecodedText, unless threadCount is 1. lineMarked
// gets the stream offset of each line whose index is a multiple of
// linesPerProgressMark, before that line is checked, once a byte of it has been
// read. walkOver gets the stream's length once it is known to be sound: at its
// end, or after a bad entry, once the rest is passed over; never after a failed
// read or a damaged member. Throws what stream throws, and the decoder's
// errors; damage to a gzip member anywhere outranks a bad entry.
CheckedStream checkStream(SectionStream& stream, const std::function<void(std::uint64_t)>& lineMarked,
                          const std::function<void(std::uint64_t)>& walkOver, unsigned threadCount = usableCores());

// The text of a stream, each line with its line feed, handed out in pieces.
// A thread reads the stream (inflating it, for a compressed section) a few
// pieces ahead; with workers, another cuts it into jobs of whole entries,
// which the workers decode side by side, and passes them back in the order
// of the stream, so the calling thread only hands out their text. Without
// workers next() reads, cuts and decodes on the calling thread, and
// without threads to be had it cuts and decodes there. The text is the same
// whatever the number of threads.
class DecodedText {
public:
    struct Piece {
        std::string_view text;  // empty once all the text is handed out
        // Whether the piece ends with the line feed of a line whose index is
        // a multiple of linesPerProgressMark, and that index.
        bool endsMarkedLine = false;
        std::uint64_t markedLine = 0;
    };

    // Each marked line ends a piece, so the first piece is line 0 alone.
    // No piece holds more text than this.
    static constexpr std::size_t maxPieceSize = std::size_t{256} << 10;

    // stream must outlive the object; it is read on another thread. The
    // entries are decoded on workerCount threads, or on the calling thread
    // alone for 0, which then reads the stream too; the first form takes
    // the workers of every usable core (workersFor(), usablecores.h).
    //
    // checked, when given, is what checkStream() found of the same section:
    // the text is then made only of the bytes it checked. Where the section
    // now reads otherwise (other stored bytes, or an error of the decoder or
    // the inflater, which the check would have met), next() throws
    // std::runtime_error "Container file changed while it was read." in
    // place of the error, or once the stream has ended. A read that fails
    // throws what it throws.
    explicit DecodedText(SectionStream& stream, std::optional<CheckedStream> checked = std::nullopt);
    DecodedText(SectionStream& stream, unsigned workerCount, std::optional<CheckedStream> checked = std::nullopt);
    ~DecodedText();
    DecodedText(const DecodedText&) = delete;
    DecodedText& operator=(const DecodedText&) = delete;

    // The next piece, valid until the next call. Throws the decoder's errors
    // and what stream throws, once the text before them is handed out.
    Piece next();
    // The lines decoded: to be asked once next() has handed out the end.
    std::uint64_t lineCount() const;

    struct Job;

private:
    struct Parts;
    std::unique_ptr<Parts> parts;
};

}  // namespace wpxconv::detail
