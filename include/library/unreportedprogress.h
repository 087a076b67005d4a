#pragma once

// A progress reporter for the library's in-memory conversions, which report
// to nobody: no plan is ever registered with it, and its stream has nowhere
// to write.

#include <ostream>

#include "pipeline/progresshandler.h"

namespace wpxconv::detail {

class UnreportedProgress {
public:
    ProgressHandler& handler() { return reporter; }

private:
    std::ostream nowhere{nullptr};
    ProgressHandler reporter{nowhere};
};

}  // namespace wpxconv::detail
