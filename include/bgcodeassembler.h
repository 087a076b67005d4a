#pragma once

#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

#include "bgcodecommentparser.h"
#include "bgcodeparser.h"
#include "progresshandler.h"

// Converts a whole G-code text into a BGCode stream, reporting "processing".
class BGCodeAssembler {
public:
    explicit BGCodeAssembler(ProgressHandler& progress);

    // Appends the master header and one entry per command and comment of the
    // text to output, which is never cleared. Reading starts at the beginning
    // of a seekable input. An invalid-argument error of a line is rethrown
    // with "Error occured during processing file. " before its message;
    // other errors pass unchanged.
    void processData(std::istream& input, std::vector<std::uint8_t>& output);

    std::vector<std::uint8_t> addMasterHeader() const;

    // Bytes from the current position to the end, leaving the stream at its
    // beginning; -1 for a stream that cannot seek.
    std::int64_t getFileSize(std::istream& input) const;

    // Encodes one line (without its line feed).
    void encodeLine(std::string_view line, std::vector<std::uint8_t>& output);

    // The command encoder, for what it noticed about the last line.
    const BGCodeParser& commandParser() const { return parser; }

private:
    ProgressHandler& progress;
    BGCodeParser parser;
    BGCodeCommentParser commentParser;
};
