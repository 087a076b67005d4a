#pragma once

#include <pybind11/pybind11.h>

#include <optional>

#include "wpxconv/wpxconv.h"

namespace wpxmodule {

// What the library's progress reports do in Python: check for a pending
// interruption, then call the user's callback, if any, with the GIL held.
// Every call passes one to the library, so that Ctrl-C stops a call that
// has no callback too. It points at the callback rather than holding it, so
// that the library may copy it without the GIL; the callback must outlive it.
class ProgressReports {
public:
    explicit ProgressReports(const std::optional<pybind11::function>& callback)
        : callback(callback ? &*callback : nullptr) {}

    // False cancels the call.
    bool operator()(int percent) const;

private:
    const pybind11::function* callback;
};

// The settings of a call from its threads= and progress= arguments. A count
// below 0, or beyond what the library takes, raises ValueError.
wpxconv::Settings callSettings(const pybind11::int_& threads, const std::optional<pybind11::function>& progress);

}  // namespace wpxmodule
