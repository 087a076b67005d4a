#pragma once

// Every text the program shows for a failed run, defined once.

namespace Messages {

inline constexpr const char* outputNotOpened = "Couldn't save output file. Path doesn't exist.";
inline constexpr const char* outputNotWritten = "Couldn't write output file.";
inline constexpr const char* gcodeNotOpened = "Couldn't load g-code file. Path doesn't exist.";

// Raised by the G-code encoders; the assembler puts processingErrorPrefix before them.
inline constexpr const char* processingErrorPrefix = "Error occured during processing file. ";
inline constexpr const char* badSign = "Bad sign in g-code detected.";
inline constexpr const char* numberTooBig = "Argument has too big value.";
inline constexpr const char* tooManyArguments = "Too many arguments in g-code line.";
inline constexpr const char* commentTooLong = "Comment is too long.";

}  // namespace Messages
