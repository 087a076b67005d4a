// The Python module wpxconv over the C++ library. Every long call runs
// without the GIL; every failure of a conversion raises wpxconv.Error with
// the program's message, and bad arguments raise TypeError or ValueError.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "wpxconv/wpxconv.h"

namespace py = pybind11;

namespace {

// The bytes a bytes-like argument lends for the length of a call. While they
// are held the object can neither go away nor change size (a bytearray
// refuses to), so the call can read them without the GIL.
class HeldBytes {
public:
    HeldBytes() = default;
    ~HeldBytes() {
        if (held) PyBuffer_Release(&view);
    }
    HeldBytes(HeldBytes&& other) noexcept : view(other.view), held(std::exchange(other.held, false)) {}
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    HeldBytes& operator=(HeldBytes&&) = delete;

    // False, with no Python error left set, for an object that lends no contiguous bytes.
    bool hold(py::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_SIMPLE) != 0) {
            PyErr_Clear();
            return false;
        }
        held = true;
        return true;
    }

    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(view.buf), static_cast<std::size_t>(view.len)};
    }
    std::string_view text() const { return {static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)}; }

private:
    Py_buffer view{};
    bool held = false;
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<HeldBytes> {
    PYBIND11_TYPE_CASTER(HeldBytes, const_name("bytes"));
    bool load(handle source, bool) { return value.hold(source); }
};

}  // namespace pybind11::detail

namespace {

// What every failure of a conversion becomes: wpxconv.Error.
class ConversionFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs a call of the library without the GIL. A Python exception raised by
// a callback on the way passes unchanged; the library's own failures become
// wpxconv.Error with their message.
template <typename Call>
auto withoutGil(Call call) -> decltype(call()) {
    try {
        py::gil_scoped_release released;
        return call();
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception& failure) {
        throw ConversionFailed(failure.what());
    }
}

py::bytes toBytes(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

py::object toPython(const wpxconv::MetadataValue& value) {
    if (const auto* integer = std::get_if<std::int32_t>(&value)) return py::int_(*integer);
    if (const auto* floating = std::get_if<float>(&value)) return py::float_(*floating);
    return py::bytes(std::get<std::string>(value));
}

wpxconv::Mode modeNamed(const std::string& name) {
    if (name == "wpx") return wpxconv::Mode::wpx;
    if (name == "bgcode") return wpxconv::Mode::bgcode;
    if (name == "gcode") return wpxconv::Mode::gcode;
    // The command line's own words for a mode it does not know.
    throw py::value_error("Value '" + name + "' not expected. Allowed values are: wpx, bgcode, gcode");
}

py::bytes pack(const HeldBytes& gcode, const HeldBytes& metadata, const std::vector<HeldBytes>& previews,
               bool compress) {
    if (previews.size() != wpxconv::previewCount) {
        throw py::value_error("previews must hold 4 items, smallest first, not " + std::to_string(previews.size()));
    }
    const wpxconv::PreviewBytes previewBytes = {previews[0].bytes(), previews[1].bytes(), previews[2].bytes(),
                                                previews[3].bytes()};
    const std::vector<std::uint8_t> container =
        withoutGil([&] { return wpxconv::pack(gcode.text(), metadata.text(), previewBytes, compress); });
    return toBytes(container);
}

void convert(const std::string& mode, const std::filesystem::path& output, const std::filesystem::path& input,
             const std::optional<std::filesystem::path>& metadata, const std::vector<std::filesystem::path>& previews,
             bool compress, const std::optional<std::filesystem::path>& screenshot,
             const std::optional<py::function>& progress) {
    if (previews.size() > wpxconv::previewCount) {
        throw py::value_error("previews must hold at most 4 items, smallest first, not " +
                              std::to_string(previews.size()));
    }
    wpxconv::Job job;
    job.mode = modeNamed(mode);
    job.output = output.string();
    job.input = input.string();
    if (metadata) job.metadata = metadata->string();
    for (std::size_t i = 0; i < previews.size(); ++i) job.previews[i] = previews[i].string();
    job.compress = compress;
    if (screenshot) job.screenshot = screenshot->string();

    const auto report = [&](int percent) {
        py::gil_scoped_acquire held;
        // An interruption (Ctrl-C) raises here, at the next report, and stops the run as a failure does.
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        if (progress) (*progress)(percent);
        return true;
    };
    withoutGil([&] { wpxconv::convert(job, {.threads = 0, .progress = report}); });
}

}  // namespace

PYBIND11_MODULE(wpxconv, module) {
    module.doc() =
        "Converts 3D-printing jobs between G-code text, BGCode streams and WPX containers, with the very "
        "bytes and messages of the wpxconv program.";
    module.attr("__version__") = std::string(wpxconv::version());
    py::register_exception<ConversionFailed>(module, "Error");

    module.def(
        "encode",
        [](const HeldBytes& gcode) { return toBytes(withoutGil([&] { return wpxconv::encode(gcode.text()); })); },
        py::arg("gcode"), "The BGCode stream that `wpxconv -m bgcode` writes for the G-code text.");
    module.def(
        "decode",
        [](const HeldBytes& bgcode) { return py::bytes(withoutGil([&] { return wpxconv::decode(bgcode.bytes()); })); },
        py::arg("bgcode"), "The G-code text that `wpxconv -m gcode` writes for a container holding the stream.");
    module.def("pack", &pack, py::arg("gcode"), py::arg("metadata"), py::arg("previews"), py::arg("compress") = false,
               "The container that `wpxconv -m wpx` (-c when compress) writes for the G-code text, the metadata "
               "text and the four previews, smallest first.");

    py::class_<wpxconv::Container>(module, "Container", "What a container holds; made by unpack().")
        .def_property_readonly("compressed", &wpxconv::Container::compressed,
                               "Whether the BGCode section is one gzip member.")
        .def_property_readonly(
            "previews",
            [](const wpxconv::Container& container) {
                const auto& previews = container.previews();
                return py::make_tuple(toBytes(previews[0]), toBytes(previews[1]), toBytes(previews[2]),
                                      toBytes(previews[3]));
            },
            "The four preview sections' bytes, smallest first.")
        .def_property_readonly(
            "metadata",
            [](const wpxconv::Container& container) {
                py::tuple values(wpxconv::metadataValueCount);
                for (std::size_t i = 0; i < wpxconv::metadataValueCount; ++i) {
                    values[i] = toPython(container.metadata()[i]);
                }
                return values;
            },
            "The 18 values of the METADATA record: int, float or bytes, by the field's type.")
        .def(
            "gcode",
            [](const wpxconv::Container& container) {
                return py::bytes(withoutGil([&] { return container.gcode(); }));
            },
            "The G-code text that `wpxconv -m gcode` writes for the container.");

    module.def(
        "unpack",
        [](const HeldBytes& container) { return withoutGil([&] { return wpxconv::unpack(container.bytes()); }); },
        py::arg("container"), "Reads the descriptor table and the sections of a container.");
    module.def("convert", &convert, py::arg("mode"), py::arg("output"), py::arg("input"),
               py::arg("metadata") = py::none(), py::arg("previews") = py::tuple(), py::arg("compress") = false,
               py::arg("screenshot") = py::none(), py::arg("progress") = py::none(),
               "Runs `wpxconv -m MODE` on files, streaming as the program does; progress, when given, is called "
               "on the calling thread with each percentage the program prints.");
}
