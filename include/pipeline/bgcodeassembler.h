#pragma once

// A whole G-code text into a BGCode stream, on the threads it is allowed.

#include <cstdint>
#include <functional>
#include <istream>
#include <string_view>
#include <vector>

#include "bgcode/lineencoder.h"
#include "pipeline/progresshandler.h"
#include "system/bytesink.h"
#include "system/usablecores.h"

namespace wpxconv::detail {

// Converts a whole G-code text into a BGCode stream, reporting "processing".
class BGCodeAssembler {
public:
    // The lines are encoded on threadCount threads: 1 for the calling
    // thread alone (usablecores.h).
    explicit BGCodeAssembler(ProgressHandler& progress, unsigned threadCount = usableCores());

    // Hands the master header and one entry per command and comment of the
    // text to sink, in pieces of about 1 MiB, so the stream is never held
    // whole. Reading starts at the beginning of a seekable input. An
    // invalid-argument error of a line is rethrown with "Error occured
    // during processing file. " before its message; other errors pass
    // unchanged, a failed read among them. What the sink was given before an
    // error is not taken back. The errors of a line carry its number
    // (lineerror.h). The pieces, reports and errors are the same on any
    // number of threads.
    void processData(std::istream& input, const StreamSink& sink);
    // The same, appending the whole stream to output, which is never cleared.
    void processData(std::istream& input, std::vector<std::uint8_t>& output);

    std::vector<std::uint8_t> addMasterHeader() const;

    // Bytes from the current position to the end, leaving the stream at its
    // beginning; -1 for a stream that cannot seek.
    std::int64_t getFileSize(std::istream& input) const;

    // Encodes one line (without its line feed). A line longer than
    // LineReader::maxLineLength, which is all a reader gives of it, is
    // refused with "Line is too long." unless the comment in it is already
    // too long, which is reported as for any line.
    void encodeLine(std::string_view line, std::vector<std::uint8_t>& output);

    // The command encoder, for what it noticed about the last line given to encodeLine.
    const BGCodeParser& commandParser() const { return lineEncoder.commandParser(); }

private:
    // The stream on this thread alone, of a text of textSize bytes (negative
    // where unknown), or on cores threads.
    void encodeHere(std::istream& input, const StreamSink& sink, std::int64_t textSize,
                    const std::function<void(std::uint64_t)>& reportProcessed);
    void encodeOnCores(std::istream& input, const StreamSink& sink, unsigned cores,
                       const std::function<void(std::uint64_t)>& reportProcessed);

    ProgressHandler& progress;
    unsigned threadCount;
    LineEncoder lineEncoder;
};

}  // namespace wpxconv::detail
