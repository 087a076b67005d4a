#pragma once

// A progress reporter for the library's in-memory conversions, which report
// to nobody: no plan is ever registered with it, and its stream has nowhere
// to write.

#include <ostream>

#include "progresshandler.h"

class UnreportedProgress {
public:
    ProgressHandler& handler() { return reporter; }

private:
    std::ostream nowhere{nullptr};
    ProgressHandler reporter{nowhere};
};
