#pragma once

// The error of one line of a text, with the line's number, for a caller
// that tells where a text fails. Its type and message stay the line
// encoder's own, so that whoever only shows the message sees no change.

#include <cstdint>
#include <exception>

namespace wpxconv::detail {

// The part of a line's error that names the line.
class NumberedLine {
public:
    explicit NumberedLine(std::uint64_t lineNumber) : lineNumber(lineNumber) {}
    virtual ~NumberedLine() = default;

    // 1-based.
    std::uint64_t number() const { return lineNumber; }

private:
    std::uint64_t lineNumber;
};

// A line encoder's error of type StandardError, with its message, naming its line.
template <typename StandardError>
class LineError final : public StandardError, public NumberedLine {
public:
    LineError(const StandardError& error, std::uint64_t lineNumber) : StandardError(error), NumberedLine(lineNumber) {}
};

// Rethrows error, which encoding the line numbered lineNumber (1-based)
// threw, naming that line: the line encoder's std::invalid_argument and
// std::out_of_range errors; anything else, running out of memory among
// them, unchanged.
[[noreturn]] void rethrowNamingLine(const std::exception_ptr& error, std::uint64_t lineNumber);

// The line an error names; 0 for an error of no line.
std::uint64_t lineNamedBy(const std::exception& error);

}  // namespace wpxconv::detail
