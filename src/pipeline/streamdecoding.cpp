#include "pipeline/streamdecoding.h"

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "bgcode/wholeentries.h"
#include "format/entrychecks.h"
#include "format/messages.h"
#include "system/boundedqueue.h"
#include "system/interruptions.h"
#include "system/memoryleft.h"
#include "system/orderedwork.h"
#include "system/uninitialisedarray.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

namespace {

// What the check and the reading stage read of the stream at a time.
constexpr std::size_t streamPieceSize = std::size_t{256} << 10;
// Pieces the reading stage may be ahead of the stage that takes them by.
constexpr std::size_t piecesAhead = 6;

struct StreamPiece {
    // Made by the thread that starts the stage, and left uninitialised.
    std::unique_ptr<std::uint8_t[]> bytes = uninitialisedArray<std::uint8_t>(streamPieceSize);
    std::size_t size = 0;
};

// Starts thread on run for a stage of the walks; false when no thread is to
// be had, the stage's work then left to the calling thread.
template <typename Run>
bool startStage(WorkThread& thread, Run run) {
    try {
        thread = startWithInterruptionsBlocked(std::move(run));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The first stage of both walks: the stream read, inflated for a compressed
// section, a few pieces ahead on a thread of its own. The pieces go round:
// filled by the thread, handed out, and given back with the next one. They
// belong to the stage, made and freed by the thread that starts it, so the
// reading thread allocates nothing.
class ReadAhead {
public:
    // Holds the piece that reading on the calling thread needs.
    explicit ReadAhead(SectionStream& stream) : stream(stream) { pieces.push_back(std::make_unique<StreamPiece>()); }
    ~ReadAhead() {
        stop();
        if (thread.joinable()) thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts the thread, once what the stream uses is all there; without
    // it, next() reads on the thread that calls it. Where memory is short
    // fewer pieces go round, the first one at least.
    void start() {
        try {
            while (pieces.size() < piecesAhead) pieces.push_back(std::make_unique<StreamPiece>());
        } catch (const std::bad_alloc&) {
        }
        if (!startStage(thread, [this] { run(); })) {
            pieces.resize(1);  // all that reading here uses
            return;
        }
        for (const std::unique_ptr<StreamPiece>& piece : pieces) emptyPieces.push(piece.get());
    }

    // The next piece, nullptr at the end and once stopped; the piece handed
    // out before goes back to be filled again. Throws what the stream threw,
    // once the pieces before it are handed out.
    const StreamPiece* next() {
        if (!thread.joinable()) return readHere();
        if (handedOut != nullptr) emptyPieces.push(std::exchange(handedOut, nullptr));
        const std::optional<StreamPiece*> piece = filledPieces.pop();
        if (!piece) return nullptr;
        handedOut = *piece;
        return handedOut;
    }

    // For a taker that is done before the end: the thread reads no more.
    void stop() {
        emptyPieces.stop();
        filledPieces.stop();
    }

private:
    bool fill(StreamPiece& piece) {
        piece.size = stream.read(piece.bytes.get(), streamPieceSize);
        return piece.size != 0;
    }

    void run() {
        try {
            while (const std::optional<StreamPiece*> piece = emptyPieces.pop()) {
                if (!fill(**piece)) break;
                if (!filledPieces.push(*piece)) return;
            }
            filledPieces.close();
        } catch (...) {
            filledPieces.close(std::current_exception());
        }
    }

    const StreamPiece* readHere() {
        if (atEnd || !fill(*pieces.front())) {
            atEnd = true;
            return nullptr;
        }
        return pieces.front().get();
    }

    SectionStream& stream;
    // No more pieces go round than the thread may be ahead by, so neither queue is ever full.
    std::vector<std::unique_ptr<StreamPiece>> pieces;
    BoundedQueue<StreamPiece*> emptyPieces{piecesAhead};
    BoundedQueue<StreamPiece*> filledPieces{piecesAhead};
    StreamPiece* handedOut = nullptr;
    bool atEnd = false;  // without a thread: the end was reached
    WorkThread thread;
};

// What is wrong with a stream that ends with the master header matched so
// far and the start of an entry held: nothing, when it is whole or has no
// bytes at all.
std::exception_ptr endOfStreamFault(const MasterHeaderMatch& masterHeader, std::span<const std::uint8_t> cutEntry) {
    if (cutEntry.size() >= headerRecordSize && headerFault(cutEntry.data()) != EntryFault::none) {
        return std::make_exception_ptr(std::runtime_error(Messages::bgcodeDamaged));
    }
    const bool cutInsideMasterHeader = masterHeader.matched() > 0 && !masterHeader.complete();
    if (cutInsideMasterHeader || !cutEntry.empty()) {
        return std::make_exception_ptr(std::runtime_error(Messages::bgcodeTruncated));
    }
    return nullptr;
}

}  // namespace

CheckedStream checkStream(SectionStream& stream, const std::function<void(std::uint64_t)>& lineMarked,
                          const std::function<void(std::uint64_t)>& walkOver, unsigned threadCount) {
    MasterHeaderMatch masterHeader;
    WholeEntries entries(0);  // after the master header, which is matched first
    std::uint64_t lineCount = 0;
    std::uint64_t linePosition = bgCodeMasterHeaderSize;  // where the next line's entry starts
    std::exception_ptr badEntry;
    GzipDataCheck dataCheck;
    {
        ReadAhead pieces(stream);
        if (threadCount > 1) pieces.start();
        std::uint64_t nextMark = 0;
        const auto markLine = [&] {
            lineMarked(linePosition);
            nextMark += linesPerProgressMark;
        };
        // A marked line is reported before it is checked, once a byte of it is read.
        const auto checkPiece = [&](ByteInput input) {
            if (!masterHeader.complete()) {
                input.skip(masterHeader.take(input.next, input.available));
                if (masterHeader.differs()) throw std::runtime_error(Messages::bgcodeDamaged);
            }
            entries.walk(input, [&](std::span<const std::uint8_t> entry) {
                if (lineCount == nextMark) markLine();
                BGCodeDecoder::checkEntry(entry.data(), entry.size());
                linePosition += entry.size();
                ++lineCount;
                return true;
            });
            if (lineCount == nextMark && !entries.heldStart().empty()) markLine();
        };
        // After a bad entry a member is still inflated to its end, and
        // checked: damage to it outranks the entry's error.
        while (!badEntry || stream.compressed()) {
            const StreamPiece* const piece = pieces.next();  // what the stream throws leaves from here
            if (piece == nullptr) break;
            if (stream.leavesDataCheck()) dataCheck.add(piece->bytes.get(), piece->size);
            if (badEntry) continue;
            try {
                checkPiece({piece->bytes.get(), piece->size});
            } catch (const std::exception&) {
                badEntry = std::current_exception();
            }
        }
        if (!badEntry) badEntry = endOfStreamFault(masterHeader, entries.heldStart());
    }  // the reading stage stops here
    if (stream.leavesDataCheck()) stream.requireTrailerMatches(dataCheck);
    if (badEntry) stream.skipToEnd();  // a plain section's rest, left unread
    walkOver(stream.length());
    if (badEntry) std::rethrow_exception(badEntry);
    return {lineCount, stream.length(), stream.storedBytesRead()};
}

// Stream handed to a decoding worker at a time: entries that make a few
// hundred KiB of text, so handing them over costs little next to decoding.
// A job takes entries until they reach this size, the one that crosses it
// included, whoever decodes it.
constexpr std::size_t jobStreamSize = std::size_t{128} << 10;
// Room for those: up to that size, and one more entry.
constexpr std::size_t jobStreamCapacity = jobStreamSize + maxEntrySize;
// The room for a job's text: four times its stream, where G-code's lines
// take a little over twice, so that a worker seldom stops short of the end
// of its entries (DecodedText::Job::hasRoomFor). It holds the longest line.
constexpr std::size_t jobTextCapacity = 4 * jobStreamSize;
static_assert(jobTextCapacity >= maxLineLength);
// What a job the stream is cut into takes.
constexpr std::size_t jobBytes = jobStreamCapacity + jobTextCapacity;

namespace {

// Text in room of a fixed size, left uninitialised: a job's lines. It is
// made larger only on purpose (makeRoom), by the thread that hands the jobs
// in, so whoever decodes a job allocates nothing.
class LineText {
public:
    explicit LineText(std::size_t capacity)
        : storage(uninitialisedArray<char>(capacity)), capacity(capacity) {}

    std::size_t size() const { return length; }
    const char* data() const { return storage.get(); }
    std::size_t room() const { return capacity - length; }
    // Where the next characters go; commit() says how many were written.
    char* tail() { return storage.get() + length; }
    void commit(std::size_t byteCount) { length += byteCount; }
    void clear() { length = 0; }

    // Room for byteCount more characters, the text kept. Throws std::bad_alloc.
    void makeRoom(std::size_t byteCount) {
        if (room() >= byteCount) return;
        const std::size_t grownCapacity = length + byteCount;
        std::unique_ptr<char[]> grown = uninitialisedArray<char>(grownCapacity);
        std::memcpy(grown.get(), storage.get(), length);
        storage = std::move(grown);
        capacity = grownCapacity;
    }

private:
    std::unique_ptr<char[]> storage;
    std::size_t capacity;
    std::size_t length = 0;
};

}  // namespace

struct DecodedText::Job {
    // The entries the stream is cut into, for a job that holds them; none
    // for one decoded straight from the stream's pieces. Left uninitialised.
    std::unique_ptr<std::uint8_t[]> stream;
    std::size_t streamSize = 0;     // bytes held, all of them whole entries
    std::size_t streamDecoded = 0;  // of those, the bytes of the entries whose lines are made
    std::uint64_t entryCount = 0;
    std::uint64_t firstLine = 0;  // the index of the first entry's line in the whole text

    LineText text{jobTextCapacity};
    struct Mark {
        std::size_t textEnd;  // just past the marked line's line feed
        std::uint64_t line;
    };
    // No job holds more than jobStreamSize / headerRecordSize lines (32768):
    // 4 multiples of linesPerProgressMark at most.
    std::vector<Mark> marks;
    std::uint64_t nextLine = 0;        // the index of the line the next entry makes
    std::uint64_t nextMarkedLine = 0;  // the first marked line from there on

    // Every buffer is made here, by the thread that makes the job.
    explicit Job(bool holdsEntries) {
        if (holdsEntries) stream = uninitialisedArray<std::uint8_t>(jobStreamCapacity);
        marks.reserve(jobStreamSize / headerRecordSize / linesPerProgressMark + 1);
    }

    // Empties the text for the lines from firstLine on.
    void startText() {
        text.clear();
        marks.clear();
        streamDecoded = 0;
        nextLine = firstLine;
        nextMarkedLine = (firstLine + linesPerProgressMark - 1) / linesPerProgressMark * linesPerProgressMark;
    }
    // The lines made since: up to an entry that does not decode.
    std::uint64_t linesMade() const { return nextLine - firstLine; }

    // Whether the text has room for the longest line of the whole entry at
    // entry; room for the longest of any entry saves looking.
    bool hasRoomFor(const std::uint8_t* entry) const {
        return text.room() >= maxLineLength || text.room() >= BGCodeDecoder::maxLineText(entry);
    }
    bool hasRoomForAnyLine() const { return text.room() >= maxLineLength; }

    // Makes the line of a whole entry that the text has room for, and its
    // mark if it has one. Throws the decoder's errors.
    void appendLine(const std::uint8_t* entry) {
        char* const start = text.tail();
        char* const lineEnd = BGCodeDecoder::writeLine(entry, start);
        *lineEnd = '\n';
        text.commit(static_cast<std::size_t>(lineEnd + 1 - start));
        if (nextLine == nextMarkedLine) {
            marks.push_back({text.size(), nextLine});
            nextMarkedLine += linesPerProgressMark;
        }
        ++nextLine;
    }
};

namespace {

// What a decoding worker holds: nothing beyond the job.
struct EntryDecoding {};

// The lines of the job's entries from streamDecoded on, up to the first
// that does not decode, or that the text has no room for.
void decodeEntries(DecodedText::Job& job) {
    const std::uint8_t* const stream = job.stream.get();
    const std::size_t streamSize = job.streamSize;
    std::size_t at = job.streamDecoded;
    while (at < streamSize && job.hasRoomFor(stream + at)) {
        job.appendLine(stream + at);
        at += BGCodeDecoder::entrySize(stream + at);
    }
    job.streamDecoded = at;
}

// What a worker does, on the job's own room.
void decodeJob(DecodedText::Job& job) {
    job.startText();
    decodeEntries(job);
}

// The lines of a decoded job that its room did not hold, in room made for
// them: on the thread that hands the jobs in, which may allocate.
void decodeRest(DecodedText::Job& job) {
    if (job.streamDecoded == job.streamSize) return;
    std::size_t longestText = 0;
    for (std::size_t at = job.streamDecoded; at < job.streamSize;) {
        const std::uint8_t* const entry = job.stream.get() + at;
        longestText += BGCodeDecoder::maxLineText(entry);
        at += BGCodeDecoder::entrySize(entry);
    }
    job.text.makeRoom(longestText);
    decodeEntries(job);
}

// Decoded jobs the cutting thread may be ahead of the one that takes their
// text by. The thread that takes them writes a job's text in about a tenth
// of a millisecond; on a busy machine the cutting thread may wait longer
// than that for a core, and with 4 jobs ahead the writing thread could then
// spend as long waiting for text as writing it. 16 jobs of moves hold about
// 4 MiB of text, a millisecond or two of writing, and are only all held
// while the decoding outruns the writing.
constexpr std::size_t jobsReadyAhead = 16;
// Jobs given back to the cutting thread at most before it takes them in:
// it takes them all after each job it passes on, and a job is given back
// only before the next is taken, so between two takings no more come back
// than the jobsReadyAhead waiting and the one it passes.
constexpr std::size_t jobsGivenBackAhead = jobsReadyAhead + 1;

}  // namespace

struct DecodedText::Parts {
    using Work = OrderedWork<Job, EntryDecoding>;

    SectionStream& stream;
    const std::optional<CheckedStream> checked;  // what the check found of the stream
    // Declared first of the stages, the reading stage stops last.
    ReadAhead streamPieces;
    Work work;

    // Cutting the stream into whole entries, by the cutting thread, or by
    // next() when there is none.
    WholeEntries entries{bgCodeMasterHeaderSize};
    ByteInput streamLeft;  // what is left of the stream piece being cut
    std::uint64_t linesCut = 0;
    bool streamEnded = false;
    std::exception_ptr streamFailure;  // what reading threw, to come after the text before it
    std::unique_ptr<Job> filling;

    // Handing out the text of the current job.
    Work::Done current;
    std::size_t handedOut = 0;
    std::size_t nextMark = 0;

    // With workers, the cutting and the taking back of jobs have a thread of
    // their own, so that the thread handed the text spends its time writing
    // it out: writing the text of a large job costs about as much as all the
    // rest on that thread. The jobs go to it decoded and in order, and come
    // back once their text is handed out. Declared last, it stops first.
    BoundedQueue<Work::Done> decodedJobs{jobsReadyAhead};
    BoundedQueue<std::unique_ptr<Job>> spentJobs{jobsGivenBackAhead};
    WorkThread cutting;

    Parts(SectionStream& stream, unsigned workerCount, std::optional<CheckedStream> checked)
        : stream(stream),
          checked(std::move(checked)),
          streamPieces(stream),
          work(
              workerCount, startWithInterruptionsBlocked, [] { return std::make_unique<EntryDecoding>(); },
              [](EntryDecoding&, Job& job) { decodeJob(job); }) {}

    ~Parts() {
        decodedJobs.stop();
        spentJobs.stop();
        streamPieces.stop();
        if (cutting.joinable()) cutting.join();
    }

    // What next() needs to cut and decode here, made before any thread
    // takes memory, so that where memory allows that much the text is made.
    void prepareDecodingHere() { current.job = std::make_unique<Job>(false); }

    // Starts the cutting thread with a first job made here; without either,
    // or memory to spare for them, next() cuts and decodes here.
    void startCutting() {
        if (!memoryToSpare(WorkThread::stackSize + jobBytes)) return;
        try {
            filling = std::make_unique<Job>(true);
        } catch (const std::bad_alloc&) {
            return;
        }
        if (!startStage(cutting, [this] { cutAll(); })) return filling.reset();
        current.job.reset();  // the jobs come from the cutting thread
    }

    // The cutting thread: every job, decoded, passed on in order, and what
    // ended the stream behind them.
    void cutAll() {
        try {
            while (std::optional<Work::Done> done = nextDone()) {
                if (!decodedJobs.push(std::move(*done))) return;
                while (std::optional<std::unique_ptr<Job>> job = spentJobs.tryPop()) work.recycle(std::move(*job));
            }
            decodedJobs.close();
        } catch (...) {
            decodedJobs.close(std::current_exception());
        }
    }

    // The oldest job decoded, or none at the end and once the thread that
    // takes their text has stopped. Throws what ended the stream once every
    // job before is taken.
    std::optional<Work::Done> nextDone() {
        while (!work.full() && !streamEnded && !streamFailure) {
            if (!filling) filling = jobToFill();
            if (!filling) {
                if (work.empty()) return std::nullopt;  // the taker is gone
                break;                                  // the oldest is taken back first
            }
            cutJob();
        }
        if (work.empty()) {
            throwWhatEndedStream();
            return std::nullopt;
        }
        Work::Done done = work.takeOldest();
        if (!done.error) {
            try {
                decodeRest(*done.job);
            } catch (...) {
                done.error = std::current_exception();
            }
        }
        return done;
    }

    // A job handed back, or a new one, or where memory is short none while
    // the workers hold some, to be taken back first; with no job in flight,
    // one that the taker of the text gives back, waited for. None once the
    // taker has stopped.
    std::unique_ptr<Job> jobToFill() {
        if (std::unique_ptr<Job> job = work.spareOrNewJob(jobBytes, [] { return std::make_unique<Job>(true); })) {
            return job;
        }
        if (!work.empty()) return nullptr;
        std::optional<std::unique_ptr<Job>> spent = spentJobs.pop();
        return spent ? std::move(*spent) : nullptr;
    }

    // A read that failed, an entry that the end of the stream cuts short, or
    // a stream that ended other than the check saw it.
    void throwWhatEndedStream() const {
        if (streamFailure) std::rethrow_exception(streamFailure);
        if (!entries.heldStart().empty()) {
            std::rethrow_exception(
                asTheCheckSawIt(std::make_exception_ptr(std::runtime_error(Messages::bgcodeTruncated))));
        }
        if (checked && stream.storedBytesRead() != checked->storedBytes)
            throw std::runtime_error(Messages::containerChanged);
    }

    // What the check would have met in a stream it found sound is a sign
    // that the stream changed; a read that fails, or memory, is not.
    std::exception_ptr asTheCheckSawIt(std::exception_ptr error) const {
        if (!checked) return error;
        try {
            std::rethrow_exception(error);
        } catch (const std::invalid_argument&) {  // the container could not be read
            return error;
        } catch (const std::bad_alloc&) {
            return error;
        } catch (const std::exception&) {
            return std::make_exception_ptr(std::runtime_error(Messages::containerChanged));
        }
    }

    // Whether stream bytes are at hand, the next piece taken once the last
    // is cut up; false at the end of the stream and after a failed read.
    bool takeStream() {
        if (streamLeft.available > 0) return true;
        if (streamEnded || streamFailure) return false;
        const StreamPiece* piece = nullptr;
        try {
            piece = streamPieces.next();
        } catch (...) {
            streamFailure = asTheCheckSawIt(std::current_exception());
            return false;
        }
        if (piece == nullptr) {
            streamEnded = true;
            return false;
        }
        streamLeft = {piece->bytes.get(), piece->size};
        return true;
    }

    // Fills the job at hand with whole entries up to its size, or to the
    // end of the stream, and hands it to the workers when it holds any.
    void cutJob() {
        Job& job = *filling;
        job.streamSize = 0;
        job.entryCount = 0;
        while (job.streamSize < jobStreamSize && takeStream()) {
            const WholeEntries::Run run = entries.nextRun(streamLeft, jobStreamSize - job.streamSize);
            if (run.entryCount == 0) continue;  // the piece used up inside an entry
            std::memcpy(job.stream.get() + job.streamSize, run.bytes.data(), run.bytes.size());
            job.streamSize += run.bytes.size();
            job.entryCount += run.entryCount;
        }
        if (job.entryCount == 0) return;
        job.firstLine = linesCut;
        linesCut += job.entryCount;
        work.submit(std::move(filling));
    }

    // Makes the next job, decoded, the current one; false at the end.
    bool takeNext() {
        handedOut = 0;
        nextMark = 0;
        if (!cutting.joinable()) return decodeNextHere();
        if (current.job) spentJobs.push(std::move(current.job));
        std::optional<Work::Done> done = decodedJobs.pop();
        if (!done) return false;
        current = std::move(*done);
        return true;
    }

    // Without the cutting thread, one job made on the calling thread again
    // and again, as many entries as a worker's, its lines made straight
    // from the stream's pieces: so the stream is never copied.
    bool decodeNextHere() {
        Job& job = *current.job;
        job.firstLine = linesCut;
        job.startText();
        try {
            // Each line is made only once the text has room for any line.
            std::size_t taken = 0;
            while (taken < jobStreamSize && job.hasRoomForAnyLine() && takeStream()) {
                entries.walk(streamLeft, [&](std::span<const std::uint8_t> entry) {
                    job.appendLine(entry.data());
                    taken += entry.size();
                    return taken < jobStreamSize && job.hasRoomForAnyLine();
                });
            }
        } catch (...) {
            current.error = std::current_exception();
        }
        linesCut += job.linesMade();
        if (job.linesMade() > 0 || current.error) return true;
        throwWhatEndedStream();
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

DecodedText::DecodedText(SectionStream& stream, std::optional<CheckedStream> checked)
    : DecodedText(stream, workersFor(usableCores()), std::move(checked)) {}

DecodedText::DecodedText(SectionStream& stream, unsigned workerCount, std::optional<CheckedStream> checked)
    : parts(std::make_unique<Parts>(stream, workerCount, std::move(checked))) {
    parts->prepareDecodingHere();
    if (workerCount == 0) return;
    parts->streamPieces.start();
    parts->startCutting();
}

DecodedText::~DecodedText() = default;

DecodedText::Piece DecodedText::next() {
    Parts& state = *parts;
    while (true) {
        if (state.current.job) {
            const Piece piece = state.pieceOfCurrent();
            if (!piece.text.empty()) return piece;
            if (state.current.error) std::rethrow_exception(state.asTheCheckSawIt(state.current.error));
        }
        if (!state.takeNext()) return {};
    }
}

std::uint64_t DecodedText::lineCount() const { return parts->linesCut; }

}  // namespace wpxconv::detail
