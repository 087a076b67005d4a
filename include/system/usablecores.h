#pragma once

// How many threads a run's work is spread over: the cores the process may
// run on (its CPU affinity, so taskset limits it), fewer where a cgroup's
// CPU quota allows less, and at least one.

namespace wpxconv::detail {

unsigned usableCores();

}  // namespace wpxconv::detail
