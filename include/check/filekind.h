#pragma once

// How wpxcheck tells what a file is, to check it as that.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wpxconv::detail {

enum class FileKind { gcode, bgcode, container };

// A name that says what a file is decides how it is checked, so a damaged
// container or BGCode file is reported as such, not read as G-code; other
// files go by their first bytes (size of them at start).
FileKind kindOfFile(std::string_view name, const std::uint8_t* start, std::size_t size);

}  // namespace wpxconv::detail
