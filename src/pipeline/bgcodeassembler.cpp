#include "pipeline/bgcodeassembler.h"

#include <span>
#include <stdexcept>
#include <string>

#include "format/bgcoderecords.h"
#include "format/constants.h"
#include "format/messages.h"
#include "pipeline/bgcodestreamencoder.h"
#include "pipeline/parallelstreamencoder.h"
#include "system/inputfile.h"
#include "text/linereader.h"

namespace wpxconv::detail {

namespace {

// For an input whose reads may wait: hands on what the workers finish
// until the input has text, its end or an error, or the workers hold nothing.
void awaitText(std::istream& input, int descriptor, ParallelStreamEncoder& encoder) {
    while (encoder.workInFlight() && input.rdbuf()->in_avail() == 0) {
        if (!encoder.handOnOldestUnlessInput(descriptor)) return;  // ready first: text, or the end
    }
}

// Reads into room. From an input whose reads may wait, only what it holds
// by now, when it holds any: a read of a whole room would wait for text
// that may only come once the stream has begun to come out, with work
// done meanwhile left in the workers' hands.
std::size_t readText(std::istream& input, std::span<char> room, bool readsMayWait) {
    if (readsMayWait) {
        const std::streamsize held = input.readsome(room.data(), static_cast<std::streamsize>(room.size()));
        if (held > 0 || !input.good()) return static_cast<std::size_t>(held);
    }
    input.read(room.data(), static_cast<std::streamsize>(room.size()));
    return static_cast<std::size_t>(input.gcount());
}

}  // namespace

BGCodeAssembler::BGCodeAssembler(ProgressHandler& progress, unsigned threadCount)
    : progress(progress), threadCount(threadCount) {}

std::vector<std::uint8_t> BGCodeAssembler::addMasterHeader() const { return bgCodeMasterHeader(); }

std::int64_t BGCodeAssembler::getFileSize(std::istream& input) const {
    const std::streamoff start = input.tellg();
    if (start < 0) return -1;
    input.seekg(0, std::ios::end);
    const std::streamoff end = input.tellg();
    input.seekg(0, std::ios::beg);
    if (!input || end < start) {
        input.clear();
        return -1;
    }
    return end - start;
}

void BGCodeAssembler::processData(std::istream& input, std::vector<std::uint8_t>& output) {
    processData(input,
                [&](const std::uint8_t* piece, std::size_t size) { output.insert(output.end(), piece, piece + size); });
}

void BGCodeAssembler::processData(std::istream& input, const StreamSink& sink) {
    const std::int64_t size = getFileSize(input);
    // Without a known size there is nothing to divide by; only the final report is made.
    const auto reportProcessed = [&](std::uint64_t bytesRead) {
        if (size <= 0) return;
        const std::uint64_t percent = bytesRead * 100 / static_cast<std::uint64_t>(size);
        progress.setProgress(Constants::processingProgressSection, static_cast<float>(percent));
    };
    if (threadCount > 1) {
        encodeOnCores(input, sink, threadCount, reportProcessed);
    } else {
        encodeHere(input, sink, size, reportProcessed);
    }
    progress.setProgress(Constants::processingProgressSection, 100);
}

void BGCodeAssembler::encodeHere(std::istream& input, const StreamSink& sink, std::int64_t textSize,
                                 const std::function<void(std::uint64_t)>& reportProcessed) {
    BGCodeStreamEncoder encoder(lineEncoder, addMasterHeader(), sink, textSize);
    std::uint64_t lineCount = 0;
    std::uint64_t bytesRead = 0;
    // The lines are read straight out of the stream's own pieces, without a copy.
    LineReader reader(input);
    std::string_view line;
    while (reader.next(line)) {
        ++lineCount;
        bytesRead += line.size() + 1;
        if (lineCount % linesPerProgressMark == 0) reportProcessed(bytesRead);
        encoder.encodeLine(line);
    }
    encoder.finish();
}

void BGCodeAssembler::encodeOnCores(std::istream& input, const StreamSink& sink, unsigned cores,
                                    const std::function<void(std::uint64_t)>& reportProcessed) {
    ParallelStreamEncoder encoder(cores, addMasterHeader(), sink, reportProcessed);
    // A pipe or a terminal may make a read wait for text that comes slowly:
    // while there is none to read, what the workers finish is handed on, as
    // one thread would have, the wait in poll() on the input and the workers
    // alike, and the rest before the read waits.
    const bool readsMayWait = getFileSize(input) < 0;
    const int descriptor = inputDescriptor(input);
    while (true) {
        if (readsMayWait) awaitText(input, descriptor, encoder);
        const std::size_t byteCount = readText(input, encoder.room(), readsMayWait);
        // As a LineReader does: a failed read is no end of the job, and
        // the lines before it come first.
        if (input.bad() || (input.fail() && !input.eof())) {
            encoder.finishCompleteLines();
            throw std::runtime_error(Messages::inputNotRead);
        }
        encoder.commit(byteCount);
        if (!input.good()) break;
    }
    encoder.finish();
}

void BGCodeAssembler::encodeLine(std::string_view line, std::vector<std::uint8_t>& output) {
    lineEncoder.encodeLine(line, output);
}

}  // namespace wpxconv::detail
