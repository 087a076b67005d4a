#include "callsettings.h"

#include <limits>
#include <string>

namespace py = pybind11;

namespace wpxmodule {

bool ProgressReports::operator()(int percent) const {
    py::gil_scoped_acquire held;
    // An interruption (Ctrl-C) raises here, at the next report, and stops the call as a failure there does.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (callback == nullptr) return true;
    // False itself cancels. A callback that returns nothing gives None, which goes on, and so does any
    // other result: a count of 0 is no request to stop.
    return (*callback)(percent).ptr() != Py_False;
}

namespace {

unsigned threadCount(const py::int_& threads) {
    constexpr unsigned long long most = std::numeric_limits<unsigned>::max();
    int overflow = 0;
    const long long count = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
    const auto given = [&] { return std::string(py::str(py::handle(threads))); };
    if (overflow < 0 || (overflow == 0 && count < 0))
        throw py::value_error("threads must be 0 or more, not " + given());
    if (overflow > 0 || static_cast<unsigned long long>(count) > most) {
        throw py::value_error("threads must be at most " + std::to_string(most) + ", not " + given());
    }
    return static_cast<unsigned>(count);
}

}  // namespace

wpxconv::Settings callSettings(const py::int_& threads, const std::optional<py::function>& progress) {
    return {threadCount(threads), ProgressReports(progress)};
}

}  // namespace wpxmodule
