#pragma once

// Every text the program shows for a failed run, defined once.

namespace Messages {

inline constexpr const char* outputNotOpened = "Couldn't save output file. Path doesn't exist.";
inline constexpr const char* outputNotWritten = "Couldn't write output file.";
inline constexpr const char* gcodeNotOpened = "Couldn't load g-code file. Path doesn't exist.";

}  // namespace Messages
