#include "pipeline/parallelstreamencoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

#include "bgcode/lineerror.h"
#include "pipeline/bgcodestreamencoder.h"
#include "system/interruptions.h"
#include "system/uninitialisedarray.h"
#include "text/linereader.h"

namespace wpxconv::detail {

namespace {

// Text handed to a worker at a time: long enough that handing it over costs
// little next to encoding it, short enough that the jobs in flight stay small.
constexpr std::size_t jobTextSize = std::size_t{256} << 10;
// Room for a job's text and for a line that has not ended yet, up to the
// most of a line that is given: made only for a line that needs it.
constexpr std::size_t textCapacity = jobTextSize + LineCut::longestGiven;
constexpr std::size_t streamBytesPerTextByte = BGCodeStreamEncoder::streamBytesPerTextByte;
// The room made for a job's entries and lines: what its text takes, but for
// text of unusually short lines or many comments, whose rest its taker makes.
constexpr std::size_t jobStreamRoom = jobTextSize;
constexpr std::size_t jobLineRoom = jobTextSize / 16;
constexpr std::size_t jobBytes = jobTextSize + jobStreamRoom + 2 * jobLineRoom * sizeof(std::uint32_t);
// A line that shows a line encoder, before it goes to a worker, the most
// words a line may have (a command and 15 arguments), each shortened (its
// number stops early): its reused word lists then never grow on the worker.
constexpr std::string_view widestLine = "G1.1 A1q B1q C1q D1q E1q F1q H1q I1q J1q K1q L1q N1q O1q P1q Q1q";

const char* lastLineFeed(const char* text, std::size_t size) {
    return static_cast<const char*>(memrchr(text, '\n', size));
}

}  // namespace

struct ParallelStreamEncoder::Job {
    // Buffers are made by the calling thread, the text left uninitialised.
    std::unique_ptr<char[]> text = uninitialisedArray<char>(jobTextSize);
    std::size_t textRoom = jobTextSize;
    std::size_t textSize = 0;
    std::size_t textEncoded = 0;  // of that, the lines whose entries are made

    std::vector<std::uint8_t> stream;
    // Per line, in the job's own counts: the text bytes up to its end, each
    // line with a line feed (one given cut counts only what was given), and
    // the stream bytes once its entries are made. A line whose encoding
    // failed has the first and not the second.
    std::vector<std::uint32_t> textEnds;
    std::vector<std::uint32_t> streamEnds;
    // Set by whoever does the job once it is done, well or not, before the
    // pool takes note of it: a caller woken by its end may find it unset.
    std::atomic<bool> encoded{false};

    Job() {
        stream.reserve(jobStreamRoom);
        textEnds.reserve(jobLineRoom);
        streamEnds.reserve(jobLineRoom);
    }

    // Room for byteCount characters of text, what it holds kept; on the calling thread.
    void holdText(std::size_t byteCount) {
        if (textRoom >= byteCount) return;
        std::unique_ptr<char[]> grown = uninitialisedArray<char>(byteCount);
        std::memcpy(grown.get(), text.get(), textSize);
        text = std::move(grown);
        textRoom = byteCount;
    }

    // Whether the lists made have room for the next line, given bytes of it.
    bool hasRoomForLine(std::size_t givenBytes) const {
        return textEnds.size() < textEnds.capacity() &&
               stream.capacity() - stream.size() >= streamBytesPerTextByte * (givenBytes + 1);
    }
};

namespace {

// What a worker does: the lines of the job's text, as a LineReader would
// give them, through encoder, for as long as the job's lists have room.
void encodeJob(LineEncoder& encoder, ParallelStreamEncoder::Job& job);
// The lines a worker left, encoded on the calling thread, the lists made larger.
void encodeRest(LineEncoder& encoder, ParallelStreamEncoder::Job& job);

// A line encoder for a worker, made whole on the calling thread.
std::unique_ptr<LineEncoder> workerEncoder() {
    auto encoder = std::make_unique<LineEncoder>();
    std::vector<std::uint8_t> entries;
    encoder->encodeLine(widestLine, entries);
    return encoder;
}

// Marks a job encoded however its encoding ends, and says so to a caller
// waiting on its input.
class EncodedMark {
public:
    EncodedMark(ParallelStreamEncoder::Job& job, Wakeup& wakeup) : job(job), wakeup(wakeup) {}
    ~EncodedMark() {
        job.encoded.store(true, std::memory_order_release);
        wakeup.notify();
    }
    EncodedMark(const EncodedMark&) = delete;
    EncodedMark& operator=(const EncodedMark&) = delete;

private:
    ParallelStreamEncoder::Job& job;
    Wakeup& wakeup;
};

}  // namespace

ParallelStreamEncoder::ParallelStreamEncoder(unsigned workerCount, std::vector<std::uint8_t> streamStart,
                                             StreamSink sink, LineMark lineMarked)
    : sink(std::move(sink)),
      lineMarked(std::move(lineMarked)),
      work(workerCount, startWithInterruptionsBlocked, workerEncoder,
           [this](LineEncoder& encoder, Job& job) {
               const EncodedMark mark(job, jobEncoded);
               encodeJob(encoder, job);
           }),
      filling(std::make_unique<Job>()),
      piece(std::move(streamStart)) {
    // Room for a whole piece and the entries of one more line, so the piece never moves.
    piece.reserve(BGCodeStreamEncoder::streamPieceSize + BGCodeStreamEncoder::maxLineEntries);
}

ParallelStreamEncoder::~ParallelStreamEncoder() = default;

std::span<char> ParallelStreamEncoder::room() {
    const std::size_t end = filling->textSize < jobTextSize ? jobTextSize : textCapacity;
    filling->holdText(end);
    return {filling->text.get() + filling->textSize, end - filling->textSize};
}

void ParallelStreamEncoder::commit(std::size_t byteCount) {
    const std::size_t kept = filling->textSize;
    filling->textSize += byteCount;
    if (cutLine.dropsRest()) dropRestOfCutLine(kept);
    cutFullJobs();
    // What is done goes on at once, so that the stream keeps pace with a
    // text that comes slowly, through a pipe.
    while (work.oldestIsDone()) handOnOldest();
}

void ParallelStreamEncoder::feed(std::string_view text) {
    while (!text.empty()) {
        const std::span<char> free = room();
        const std::size_t taken = std::min(free.size(), text.size());
        std::memcpy(free.data(), text.data(), taken);
        commit(taken);
        text.remove_prefix(taken);
    }
}

void ParallelStreamEncoder::dropRestOfCutLine(std::size_t from) {
    char* const text = filling->text.get();
    const std::size_t size = filling->textSize;
    const std::size_t rest = cutLine.restIn({text + from, size - from});
    std::memmove(text + from, text + from + rest, size - from - rest);
    filling->textSize = size - rest;
}

void ParallelStreamEncoder::cutFullJobs() {
    while (filling->textSize >= jobTextSize) {
        const char* const text = filling->text.get();
        if (const char* const lineFeed = lastLineFeed(text, filling->textSize)) {
            submitFilling(static_cast<std::size_t>(lineFeed - text) + 1);
            continue;
        }
        if (!LineCut::cutsUnended(filling->textSize)) return;  // a long line, not ended yet
        // As a reader gives it, its start is a line of its own at once, and
        // the rest of it is dropped. Its error comes before anything more is
        // read, which may never end.
        submitFilling(LineCut::longestGiven);
        while (!work.empty()) handOnOldest();
        cutLine.startDroppingRest();
        dropRestOfCutLine(0);
    }
}

void ParallelStreamEncoder::submitFilling(std::size_t textSize) {
    while (work.full()) handOnOldest();
    std::unique_ptr<Job> next = jobToFill();
    if (!next) return encodeFillingHere(textSize);
    const std::size_t carried = filling->textSize - textSize;
    next->holdText(carried);
    std::memcpy(next->text.get(), filling->text.get() + textSize, carried);
    next->textSize = carried;
    filling->textSize = textSize;
    filling->encoded.store(false, std::memory_order_relaxed);  // handed to the worker by submit()
    jobsInWork.push_back(filling.get());
    work.submit(std::move(filling));
    filling = std::move(next);
}

std::unique_ptr<ParallelStreamEncoder::Job> ParallelStreamEncoder::jobToFill() {
    if (std::unique_ptr<Job> job = work.spareOrNewJob(jobBytes, [] { return std::make_unique<Job>(); })) return job;
    if (work.empty()) return nullptr;
    handOnOldest();
    return work.spareJob();
}

void ParallelStreamEncoder::encodeFillingHere(std::size_t textSize) {
    Job& job = *filling;
    const std::size_t carried = job.textSize - textSize;
    job.textSize = textSize;
    std::exception_ptr error;
    try {
        encodeJob(work.callingThreadWorker(), job);
        encodeRest(work.callingThreadWorker(), job);
    } catch (...) {
        error = std::current_exception();
    }
    handOn(job, error);
    std::memmove(job.text.get(), job.text.get() + textSize, carried);
    job.textSize = carried;
}

void ParallelStreamEncoder::handOnOldest() {
    OrderedWork<Job, LineEncoder>::Done done = work.takeOldest();
    jobsInWork.pop_front();
    if (!done.error) {
        try {
            encodeRest(work.callingThreadWorker(), *done.job);
        } catch (...) {
            done.error = std::current_exception();
        }
    }
    handOn(*done.job, done.error);
    work.recycle(std::move(done.job));
}

void ParallelStreamEncoder::handOn(const Job& job, const std::exception_ptr& error) {
    const std::size_t attempted = job.textEnds.size();
    const std::size_t encoded = job.streamEnds.size();
    // Line by line as on one thread: a marked line's mark, then its entries,
    // which may complete a piece of the stream; the failed line's mark, if
    // it has one, then its error.
    std::size_t line = 0;
    while (true) {
        const std::uint64_t linesToMark =
            (linesPerProgressMark - (linesHandedOn + 1) % linesPerProgressMark) % linesPerProgressMark;
        const std::size_t markedLine = line + static_cast<std::size_t>(linesToMark);
        const std::size_t beforeMark = std::min(markedLine, encoded);
        appendLines(job, line, beforeMark);
        linesHandedOn += beforeMark - line;
        line = beforeMark;
        if (markedLine >= attempted) break;
        lineMarked(textBytesHandedOn + job.textEnds[markedLine]);
        if (markedLine >= encoded) break;
        appendLines(job, markedLine, markedLine + 1);
        ++linesHandedOn;
        ++line;
    }
    if (error) rethrowNamingLine(error, linesHandedOn + 1);  // the lines before it are all handed on
    if (attempted > 0) textBytesHandedOn += job.textEnds.back();
}

void ParallelStreamEncoder::appendLines(const Job& job, std::size_t from, std::size_t to) {
    const auto* const ends = job.streamEnds.data();
    std::uint32_t start = from == 0 ? 0 : ends[from - 1];
    while (from < to) {
        // The first line after which the piece is full, as the encoder on
        // one thread looks after every line.
        const std::size_t missing = BGCodeStreamEncoder::streamPieceSize - piece.size();
        const auto* const full = std::lower_bound(ends + from, ends + to, start + missing);
        const std::uint32_t end = full == ends + to ? ends[to - 1] : *full;
        piece.insert(piece.end(), job.stream.data() + start, job.stream.data() + end);
        if (full == ends + to) return;
        passPieceOn();
        start = end;
        from = static_cast<std::size_t>(full - ends) + 1;
    }
}

void ParallelStreamEncoder::passPieceOn() {
    sink(piece.data(), piece.size());
    piece.clear();
}

bool ParallelStreamEncoder::handOnOldestUnlessInput(int input) {
    // Until the oldest is encoded the input is waited for beside it: a job
    // that no worker has taken yet soon is, and encoding it here would keep
    // the text waiting meanwhile. Only without a worker is it done here.
    while (!jobsInWork.front()->encoded.load(std::memory_order_acquire)) {
        if (!work.hasWorkers()) break;
        if (!jobEncoded.usable()) break;  // with the input alone to wait on, the job is waited for
        if (jobEncoded.wait(input)) return false;
    }
    handOnOldest();
    return true;
}

void ParallelStreamEncoder::finishCompleteLines() {
    const char* const text = filling->text.get();
    if (const char* const lineFeed = lastLineFeed(text, filling->textSize)) {
        submitLastFilling(static_cast<std::size_t>(lineFeed - text) + 1);
    }
    while (!work.empty()) handOnOldest();
}

void ParallelStreamEncoder::finish() {
    if (filling->textSize > 0) submitLastFilling(filling->textSize);
    while (!work.empty()) handOnOldest();
    passPieceOn();
}

void ParallelStreamEncoder::submitLastFilling(std::size_t textSize) {
    while (work.full()) handOnOldest();
    filling->textSize = textSize;
    filling->encoded.store(false, std::memory_order_relaxed);
    jobsInWork.push_back(filling.get());
    work.submitLast(std::move(filling));
}

namespace {

// The lines from textEncoded on; with growing false, only those that the
// room of the job's lists holds.
void encodeLines(LineEncoder& encoder, ParallelStreamEncoder::Job& job, bool growing) {
    const char* const text = job.text.get();
    const std::size_t size = job.textSize;
    std::uint32_t counted = job.textEnds.empty() ? 0 : job.textEnds.back();
    std::size_t start = job.textEncoded;
    while (start < size) {
        const char* const lineFeed = static_cast<const char*>(std::memchr(text + start, '\n', size - start));
        const std::size_t end = lineFeed == nullptr ? size : static_cast<std::size_t>(lineFeed - text);
        const std::size_t given = LineCut::givenLength(end - start);
        if (!growing && !job.hasRoomForLine(given)) break;
        counted += static_cast<std::uint32_t>(given + 1);
        job.textEnds.push_back(counted);
        encoder.encodeLine({text + start, given}, job.stream);
        job.streamEnds.push_back(static_cast<std::uint32_t>(job.stream.size()));
        start = end + 1;
    }
    job.textEncoded = std::min(start, size);
}

void encodeJob(LineEncoder& encoder, ParallelStreamEncoder::Job& job) {
    job.stream.clear();
    job.textEnds.clear();
    job.streamEnds.clear();
    job.textEncoded = 0;
    encodeLines(encoder, job, false);
}

void encodeRest(LineEncoder& encoder, ParallelStreamEncoder::Job& job) {
    if (job.textEncoded < job.textSize) encodeLines(encoder, job, true);
}

}  // namespace

}  // namespace wpxconv::detail
