#pragma once

// A G-code text into a BGCode stream on several threads, in the order of the text.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "bgcode/lineencoder.h"
#include "format/constants.h"
#include "system/bytesink.h"
#include "system/orderedwork.h"
#include "system/wakeup.h"
#include "text/linereader.h"

namespace wpxconv::detail {

// Encodes a G-code text into a BGCode stream on several threads: the text
// is cut into pieces of whole lines that workers encode, and the entries go
// to the sink in the order of the text, from the calling thread. The sink
// gets the same pieces as from a BGCodeStreamEncoder, the line errors are
// thrown as it throws them, the first in the text first, and the marks come
// at the same lines, so the run cannot be told from one on a single thread.
class ParallelStreamEncoder {
public:
    // Gets, for every line whose count from 1 is a multiple of
    // linesPerProgressMark, the text bytes up to its end (a line feed
    // counted for each line), before the line's entries or its error.
    using LineMark = std::function<void(std::uint64_t textBytes)>;

    // The stream starts with streamStart, its master header.
    ParallelStreamEncoder(unsigned workerCount, std::vector<std::uint8_t> streamStart, StreamSink sink,
                          LineMark lineMarked);
    ~ParallelStreamEncoder();
    ParallelStreamEncoder(const ParallelStreamEncoder&) = delete;
    ParallelStreamEncoder& operator=(const ParallelStreamEncoder&) = delete;

    // Where the next bytes of the text go; commit() says how many came.
    std::span<char> room();
    void commit(std::size_t byteCount);
    // The same for text the caller holds: copies it in and commits it.
    void feed(std::string_view text);
    // Whether some text is in the workers' hands.
    bool workInFlight() const { return !work.empty(); }
    // Hands on the oldest text in the workers' hands once it is encoded,
    // unless input (a descriptor, or -1 for none) has bytes to read, its end
    // or an error first; whether it handed on. For a caller whose next read
    // would wait: the stream then keeps up with a text that comes slowly,
    // and the wait is in poll(), for whichever comes first.
    bool handOnOldestUnlessInput(int input);
    // Encodes and hands on every line that the text committed so far
    // completes, for a caller whose input failed: the line errors among
    // them come first. The rest of the text is dropped, and no more is taken.
    void finishCompleteLines();
    // The end of the text: its last line, and the rest of the stream. No
    // more text is taken.
    void finish();

    struct Job;

private:
    // Drops what of the filling text from on is the rest of a line given cut.
    void dropRestOfCutLine(std::size_t from);
    void cutFullJobs();
    void submitFilling(std::size_t textSize);
    // The job to go on filling after the one handed in: one handed back, a
    // new one, or, memory being short, the oldest once handed on; none when
    // there is no other.
    std::unique_ptr<Job> jobToFill();
    // Without another job: the filling text up to textSize encoded and handed
    // on here, and the rest kept to go on with.
    void encodeFillingHere(std::size_t textSize);
    // Hands in the filling text up to textSize, the rest dropped, as the
    // last: no job is filled after it, nor a worker started for it.
    void submitLastFilling(std::size_t textSize);
    // Takes the oldest job back, once encoded (its rest here), and hands it on.
    void handOnOldest();
    void handOn(const Job& job, const std::exception_ptr& error);
    void appendLines(const Job& job, std::size_t from, std::size_t to);
    void passPieceOn();

    StreamSink sink;
    LineMark lineMarked;
    Wakeup jobEncoded;  // notified by the workers, so it outlives them
    OrderedWork<Job, LineEncoder> work;
    std::deque<const Job*> jobsInWork;  // those handed in, oldest first

    std::unique_ptr<Job> filling;  // the text not yet handed to the workers
    LineCut cutLine;               // drops the rest of a line given cut as the text goes on with it
    std::uint64_t linesHandedOn = 0;
    std::uint64_t textBytesHandedOn = 0;
    std::vector<std::uint8_t> piece;
};

}  // namespace wpxconv::detail
