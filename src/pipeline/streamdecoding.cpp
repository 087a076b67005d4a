#include "pipeline/streamdecoding.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "format/messages.h"
#include "system/interruptions.h"
#include "system/orderedwork.h"
#include "system/textbuffer.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

namespace {

// What the check and the reading stage read of the stream at a time.
constexpr std::size_t streamPieceSize = std::size_t{256} << 10;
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

// Stream handed to a decoding worker at a time: entries that make a few
// hundred KiB of text, so handing them over costs little next to decoding.
constexpr std::size_t jobStreamSize = std::size_t{128} << 10;
// Room for those and the start of one more entry.
constexpr std::size_t jobStreamCapacity = jobStreamSize + maxEntrySize;

struct DecodedText::Job {
    // Buffers are made by the calling thread; the stream's is left uninitialised.
    std::unique_ptr<std::uint8_t[]> stream{new std::uint8_t[jobStreamCapacity]};
    std::size_t streamSize = 0;  // bytes held: whole entries, then the start of one
    std::size_t wholeSize = 0;   // the whole entries among them
    std::uint64_t entryCount = 0;
    std::uint64_t firstLine = 0;  // the index of the first entry's line in the whole text

    TextBuffer text;
    struct Mark {
        std::size_t textEnd;  // just past the marked line's line feed
        std::uint64_t line;
    };
    std::vector<Mark> marks;

    Job() {
        text.reserve(4 * jobStreamSize);
        marks.reserve(jobStreamSize / headerRecordSize / linesPerProgressMark + 1);
    }

    // Stream bytes that take the job up to its size, or, past it, complete
    // the entry that crosses it; none once that is whole.
    std::size_t bytesWanted() const {
        if (streamSize < jobStreamSize) return jobStreamSize - streamSize;
        const std::size_t held = streamSize - wholeSize;
        if (wholeSize >= jobStreamSize) return 0;
        if (held < headerRecordSize) return headerRecordSize - held;
        return BGCodeDecoder::entrySize(stream.get() + wholeSize) - held;
    }

    // Counts the entries that the bytes held complete, up to the job's size.
    void findWholeEntries() {
        while (wholeSize < jobStreamSize && streamSize - wholeSize >= headerRecordSize) {
            const std::size_t size = BGCodeDecoder::entrySize(stream.get() + wholeSize);
            if (streamSize - wholeSize < size) return;
            wholeSize += size;
            ++entryCount;
        }
    }
};

namespace {

// What a decoding worker holds: nothing beyond the job.
struct EntryDecoding {};

// The lines of the job's entries, up to the first that is not whole, and
// where its marked lines end; wholeSize and entryCount say how far it got.
void decodeJob(DecodedText::Job& job) {
    job.text.clear();
    job.marks.clear();
    job.wholeSize = 0;
    job.entryCount = 0;
    const std::uint8_t* const stream = job.stream.get();
    while (job.streamSize - job.wholeSize >= headerRecordSize) {
        const std::uint8_t* const entry = stream + job.wholeSize;
        const std::size_t size = BGCodeDecoder::entrySize(entry);
        if (job.streamSize - job.wholeSize < size) return;
        char* const start = job.text.reserveTail(BGCodeDecoder::maxLineText(entry));
        char* const lineEnd = BGCodeDecoder::writeLine(entry, start);
        *lineEnd = '\n';
        job.text.commit(static_cast<std::size_t>(lineEnd + 1 - start));
        const std::uint64_t line = job.firstLine + job.entryCount;
        if (line % linesPerProgressMark == 0) job.marks.push_back({job.text.size(), line});
        job.wholeSize += size;
        ++job.entryCount;
    }
}

unsigned decodingWorkers() {
    const unsigned cores = usableCores();
    return cores > 1 ? cores : 0;
}

// Decoded jobs the cutting thread may be ahead of the one that takes their text by.
constexpr std::size_t jobsReadyAhead = 4;

// Decoded jobs passed, in order, from the thread that cuts the stream to the
// one that takes their text, and the jobs it is done with passed back.
template <typename Done, typename Job>
class JobHandOver {
public:
    // Waits for room; false once stop() was called, the job then dropped.
    bool pass(Done done) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || ready.size() < jobsReadyAhead; });
        if (stopping) return false;
        ready.push_back(std::move(done));
        changed.notify_all();
        return true;
    }

    // No job comes after those passed; failure, if any, is thrown once they are taken.
    void end(std::exception_ptr failure) {
        const std::lock_guard lock(mutex);
        ended = true;
        endFailure = std::move(failure);
        changed.notify_all();
    }

    // The next job passed, or none at the end.
    std::optional<Done> take() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ended || !ready.empty(); });
        if (ready.empty()) {
            if (endFailure) std::rethrow_exception(endFailure);
            return std::nullopt;
        }
        Done done = std::move(ready.front());
        ready.pop_front();
        changed.notify_all();
        return done;
    }

    void giveBack(std::unique_ptr<Job> job) {
        const std::lock_guard lock(mutex);
        givenBack.push_back(std::move(job));
    }
    std::vector<std::unique_ptr<Job>> takeGivenBack() {
        const std::lock_guard lock(mutex);
        return std::exchange(givenBack, {});
    }

    void stop() {
        const std::lock_guard lock(mutex);
        stopping = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Done> ready;
    std::vector<std::unique_ptr<Job>> givenBack;
    bool ended = false;
    bool stopping = false;
    std::exception_ptr endFailure;
};

}  // namespace

struct DecodedText::Parts {
    using Work = OrderedWork<Job, EntryDecoding>;

    // Declared first, the reading stage stops last.
    PieceRing<StreamPiece> streamPieces;
    Work work;

    // Cutting the stream into jobs.
    std::unique_ptr<Job> filling = std::make_unique<Job>();
    ByteInput streamLeft;  // what is left of the stream piece being cut
    std::size_t headerToSkip = bgCodeMasterHeaderSize;
    std::uint64_t linesCut = 0;
    bool streamEnded = false;
    std::exception_ptr streamFailure;  // what reading threw, to come after the text before it

    // Handing out the text of the oldest job.
    Work::Done current;
    std::size_t handedOut = 0;
    std::size_t nextMark = 0;

    // With workers, the cutting and the taking back of jobs have a thread of
    // their own, so that the thread handed the text spends its time writing
    // it out: writing the text of a large job costs about as much as all the
    // rest on that thread. Declared last, it stops first.
    JobHandOver<Work::Done, Job> handOver;
    std::thread cutting;

    Parts(SectionStream& stream, unsigned workerCount)
        : streamPieces(readingStage(stream)),
          work(
              workerCount, startWithInterruptionsBlocked, [] { return std::make_unique<EntryDecoding>(); },
              [](EntryDecoding&, Job& job) { decodeJob(job); }) {}

    ~Parts() {
        handOver.stop();
        if (cutting.joinable()) cutting.join();
    }

    void startCutting() {
        try {
            const InterruptionsBlocked blocked;
            cutting = std::thread(&Parts::cutAll, this);
        } catch (const std::system_error&) {
            // No thread to be had: next() decodes alone on the calling thread.
        }
    }

    // The cutting thread: every job, decoded, passed on in order.
    void cutAll() {
        try {
            while (std::optional<Work::Done> done = nextDone()) {
                if (!handOver.pass(std::move(*done))) return;
                for (std::unique_ptr<Job>& job : handOver.takeGivenBack()) work.recycle(std::move(job));
            }
            handOver.end(nullptr);
        } catch (...) {
            handOver.end(std::current_exception());
        }
    }

    // The oldest job decoded, or none at the end. Throws what reading the
    // stream threw, or that it ends inside an entry, once every job before is taken.
    std::optional<Work::Done> nextDone() {
        cutJobs();
        if (work.empty()) {
            if (streamFailure) std::rethrow_exception(streamFailure);
            if (filling->streamSize > 0) throw std::runtime_error(Messages::bgcodeTruncated);
            return std::nullopt;
        }
        return work.takeOldest();
    }

    void cutJobs() {
        while (!work.full() && !streamEnded && !streamFailure) cutJob();
    }

    // Copies stream bytes into the job up to its size, or to the end of the
    // stream; walking its entries, on to the end of the entry that crosses it.
    void fill(Job& job, bool walking) {
        while (walking ? job.wholeSize < jobStreamSize : job.streamSize < jobStreamSize) {
            if (streamLeft.available == 0) {
                const StreamPiece* piece = nullptr;
                try {
                    piece = streamPieces.next();
                } catch (...) {
                    streamFailure = std::current_exception();
                    return;
                }
                if (piece == nullptr) {
                    streamEnded = true;
                    return;
                }
                streamLeft = {piece->bytes.data(), piece->size};
            }
            if (headerToSkip > 0) {  // the master header, not examined
                const std::size_t skipped = std::min(headerToSkip, streamLeft.available);
                streamLeft.skip(skipped);
                headerToSkip -= skipped;
                continue;
            }
            const std::size_t wanted = walking ? job.bytesWanted() : jobStreamSize - job.streamSize;
            const std::size_t copied = std::min(streamLeft.available, wanted);
            std::memcpy(job.stream.get() + job.streamSize, streamLeft.next, copied);
            streamLeft.skip(copied);
            job.streamSize += copied;
            if (walking) job.findWholeEntries();
        }
    }

    // Fills a job with entries up to its size, or to the end of the stream,
    // and hands it to the workers when it holds any.
    void cutJob() {
        Job& job = *filling;
        fill(job, true);
        if (job.entryCount == 0) return;

        std::unique_ptr<Job> next = work.spareJob();
        if (!next) next = std::make_unique<Job>();
        next->streamSize = job.streamSize - job.wholeSize;  // the start of an entry the job lacks the rest of
        std::memcpy(next->stream.get(), job.stream.get() + job.wholeSize, next->streamSize);
        next->wholeSize = 0;
        next->entryCount = 0;
        job.streamSize = job.wholeSize;
        job.firstLine = linesCut;
        linesCut += job.entryCount;
        work.submit(std::move(filling));
        filling = std::move(next);
    }

    // Makes the next job, decoded, the current one; false at the end.
    bool takeNext() {
        handedOut = 0;
        nextMark = 0;
        if (cutting.joinable()) {
            if (current.job) handOver.giveBack(std::move(current.job));
            std::optional<Work::Done> done = handOver.take();
            if (!done) return false;
            current = std::move(*done);
            return true;
        }
        return decodeNextHere();
    }

    // Without the cutting thread, one job decoded on the calling thread
    // again and again: filled without a walk over its entries, decoded as
    // far as they are whole, the start of an entry it lacks the rest of
    // kept to begin it the next time. So the stream is walked once.
    bool decodeNextHere() {
        if (!current.job) current.job = std::make_unique<Job>();
        Job& job = *current.job;
        job.streamSize -= job.wholeSize;
        std::memmove(job.stream.get(), job.stream.get() + job.wholeSize, job.streamSize);
        job.wholeSize = 0;
        if (!streamFailure && !streamEnded) fill(job, false);
        job.firstLine = linesCut;
        try {
            decodeJob(job);
        } catch (...) {
            current.error = std::current_exception();
        }
        linesCut += job.entryCount;
        if (job.entryCount > 0 || current.error) return true;
        if (streamFailure) std::rethrow_exception(streamFailure);
        if (job.streamSize > 0) throw std::runtime_error(Messages::bgcodeTruncated);
        return false;
    }

    // The next piece of the current job's text; empty when it is all handed out.
    Piece pieceOfCurrent() {
        const Job& job = *current.job;
        std::size_t end = std::min(job.text.size(), handedOut + maxPieceSize);
        Piece piece;
        if (nextMark < job.marks.size() && job.marks[nextMark].textEnd <= end) {
            end = job.marks[nextMark].textEnd;
            piece.endsMarkedLine = true;
            piece.markedLine = job.marks[nextMark].line;
            ++nextMark;
        }
        piece.text = std::string_view(job.text.data() + handedOut, end - handedOut);
        handedOut = end;
        return piece;
    }
};

DecodedText::DecodedText(SectionStream& stream) : DecodedText(stream, decodingWorkers()) {}

DecodedText::DecodedText(SectionStream& stream, unsigned workerCount)
    : parts(std::make_unique<Parts>(stream, workerCount)) {
    parts->streamPieces.start();
    if (workerCount > 0) parts->startCutting();
}

DecodedText::~DecodedText() = default;

DecodedText::Piece DecodedText::next() {
    Parts& state = *parts;
    while (true) {
        if (state.current.job) {
            const Piece piece = state.pieceOfCurrent();
            if (!piece.text.empty()) return piece;
            if (state.current.error) std::rethrow_exception(state.current.error);
        }
        if (!state.takeNext()) return {};
    }
}

std::uint64_t DecodedText::lineCount() const { return parts->linesCut; }

}  // namespace wpxconv::detail
