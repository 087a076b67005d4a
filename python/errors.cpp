#include "errors.h"

#include <pybind11/eval.h>

#include <algorithm>
#include <exception>
#include <string>

#include "wpxconv/wpxconv.h"

namespace py = pybind11;

namespace wpxmodule {

namespace {

struct ErrcMember {
    wpxconv::Errc code;
    const char* name;
    const char* meaning;
};

// Every wpxconv::Errc in the header's order: wpxconv.Errc takes its values
// from here, so that they are the library's own.
constexpr ErrcMember errcMembers[] = {
    {wpxconv::Errc::lineNotStorable, "lineNotStorable", "a G-code line the format cannot store; .line names it"},
    {wpxconv::Errc::commentTooLong, "commentTooLong", "a comment of more than 65535 bytes; .line names its line"},
    {wpxconv::Errc::lineTooLong, "lineTooLong", "a line of more than 1 MiB; .line names it"},
    {wpxconv::Errc::badMetadata, "badMetadata",
     "the metadata text: not 18 values, too long, or a value that is no number"},
    {wpxconv::Errc::notAContainer, "notAContainer", "no WPX file header"},
    {wpxconv::Errc::truncatedContainer, "truncatedContainer", "a section of the container runs past its end"},
    {wpxconv::Errc::missingSection, "missingSection", "the container has no BGCode section"},
    {wpxconv::Errc::truncatedStream, "truncatedStream", "the BGCode stream ends inside an entry"},
    {wpxconv::Errc::damagedStream, "damagedStream", "an entry or the header of the BGCode stream is damaged"},
    {wpxconv::Errc::damagedMember, "damagedMember", "the gzip member of a compressed section is damaged or cut short"},
    {wpxconv::Errc::changedWhileRead, "changedWhileRead", "the container file changed while convert() read it"},
    {wpxconv::Errc::readFailed, "readFailed", "an input file could not be read"},
    {wpxconv::Errc::writeFailed, "writeFailed", "an output file could not be written"},
    {wpxconv::Errc::openFailed, "openFailed", "a file of the job could not be opened or created, or has no name"},
    {wpxconv::Errc::sameFile, "sameFile", "two paths of the job name the same file"},
    {wpxconv::Errc::cancelled, "cancelled", "the progress callback returned False"},
    {wpxconv::Errc::compressionFailed, "compressionFailed", "gzip compression failed"},
};

std::string errcDoc() {
    std::string doc =
        "The kind of a failure, Error.code, for a program to act on.\n\n"
        "An enum.IntEnum with the names and values of the C++ library's\n"
        "wpxconv::Errc, which never change once released. The members:\n\n";
    for (const ErrcMember& member : errcMembers) {
        std::string entry =
            "    " + std::string(member.name) + " (" + std::to_string(static_cast<int>(member.code)) + ")";
        entry.resize(std::max<std::size_t>(entry.size() + 2, 30), ' ');
        doc += entry + member.meaning + "\n";
    }
    return doc;
}

py::object makeErrc() {
    py::list members;
    for (const ErrcMember& member : errcMembers)
        members.append(py::make_tuple(member.name, static_cast<int>(member.code)));
    py::object errc = py::module_::import("enum").attr("IntEnum")("Errc", members, py::arg("module") = "wpxconv");
    errc.attr("__doc__") = errcDoc();
    return errc;
}

// A class of Python's own, so that it is an Exception like any other, whose
// arguments (the message, the code and the line) make it again when it is
// pickled.
constexpr const char* errorClassSource = R"(
class Error(Exception):
    """A conversion failed, or its progress callback cancelled it.

    str(error) is the message the wpxconv program prints for the same failure.

    Attributes:
        code  the kind of failure, an Errc member
        line  the 1-based line of the G-code text that could not be encoded;
              0 for a failure of no line
    """

    def __init__(self, message, code, line=0):
        """Error(message, code, line=0): the failure code (an Errc) with its message."""
        super().__init__(message, code, line)
        self.code = code
        self.line = line

    def __str__(self):
        """The message alone."""
        return self.args[0]
)";

py::object makeErrorClass() {
    py::dict scope;
    scope["__name__"] = "wpxconv";
    py::exec(errorClassSource, scope);
    return scope["Error"];
}

// Held for the life of the process, as the module is: a translator has nowhere else to find them.
py::handle errcClass;
py::handle errorClass;

void raiseInPython(const wpxconv::Error& failure) {
    const py::object error = errorClass(failure.what(), errcClass(static_cast<int>(failure.code())), failure.line());
    PyErr_SetObject(errorClass.ptr(), error.ptr());
}

}  // namespace

void addErrors(py::module_& module) {
    errcClass = makeErrc().release();
    errorClass = makeErrorClass().release();
    module.attr("Errc") = errcClass;
    module.attr("Error") = errorClass;
    py::register_local_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const wpxconv::Error& failure) {
            try {
                raiseInPython(failure);
            } catch (py::error_already_set& unraised) {
                // The error could not be made (no memory for it): what stopped it is raised instead.
                unraised.restore();
            }
        }
    });
}

}  // namespace wpxmodule
