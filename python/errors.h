#pragma once

#include <pybind11/pybind11.h>

namespace wpxmodule {

// Adds wpxconv.Errc and wpxconv.Error to the module, and has a
// wpxconv::Error thrown by any of its calls raised as wpxconv.Error.
void addErrors(pybind11::module_& module);

}  // namespace wpxmodule
