#pragma once

// What a limit on memory leaves the process, for work that can do with less.

#include <cstddef>

namespace wpxconv::detail {

// Whether the process may take byteCount more bytes of memory and still
// keep a reserve under its limits on address space and on data (RLIMIT_AS
// and RLIMIT_DATA: ulimit -v and -d). For what a run can do without, such
// as a worker or another job in flight: taken only while this holds, it
// leaves room for what the run cannot do without, which comes later. The
// reserve is an eighth of the limit, 4 MiB at least. True without a limit,
// and where the memory in use cannot be read.
bool memoryToSpare(std::size_t byteCount);

}  // namespace wpxconv::detail
