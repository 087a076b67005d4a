#pragma once

// How many threads a run's work is spread over: the cores the process may
// run on (its CPU affinity, so taskset limits it), fewer where a cgroup's
// CPU quota allows less, one where a limit on memory leaves too little for
// work on several threads (memoryleft.h), and at least one; one in
// WebAssembly, built without threads.

namespace wpxconv::detail {

// Read anew at each call: a host may move the process between calls.
unsigned usableCores();

// The workers of a pool for work allowed threadCount threads: none for one,
// the calling thread then doing every job itself, and otherwise one a
// thread, the calling thread mostly waiting for them.
constexpr unsigned workersFor(unsigned threadCount) { return threadCount > 1 ? threadCount : 0; }

}  // namespace wpxconv::detail
