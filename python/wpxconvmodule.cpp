// The Python module wpxconv over the C++ library. Every long call runs
// without the GIL; a failure of a conversion raises wpxconv.Error with the
// program's message and the library's code, and bad arguments raise
// TypeError or ValueError.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "callsettings.h"
#include "errors.h"
#include "heldbytes.h"
#include "streaming.h"
#include "wpxconv/wpxconv.h"

namespace py = pybind11;
using wpxmodule::callSettings;
using wpxmodule::HeldBytes;

namespace {

using Progress = std::optional<py::function>;

// Runs a call of the library without the GIL. What it throws passes on: the
// library's errors to the module's translator, and a Python exception raised
// by a callback on the way unchanged.
template <typename Call>
auto withoutGil(Call call) -> decltype(call()) {
    py::gil_scoped_release released;
    return call();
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

py::bytes encode(const HeldBytes& gcode, const py::int_& threads, const Progress& progress) {
    const wpxconv::Settings settings = callSettings(threads, progress);
    return toBytes(withoutGil([&] { return wpxconv::encode(gcode.text(), settings); }));
}

py::bytes decode(const HeldBytes& bgcode, const py::int_& threads, const Progress& progress) {
    const wpxconv::Settings settings = callSettings(threads, progress);
    return py::bytes(withoutGil([&] { return wpxconv::decode(bgcode.bytes(), settings); }));
}

py::bytes pack(const HeldBytes& gcode, const HeldBytes& metadata, const std::vector<HeldBytes>& previews, bool compress,
               const py::int_& threads, const Progress& progress) {
    if (previews.size() != wpxconv::previewCount) {
        throw py::value_error("previews must hold 4 items, smallest first, not " + std::to_string(previews.size()));
    }
    const wpxconv::Settings settings = callSettings(threads, progress);
    const wpxconv::PreviewBytes previewBytes = {previews[0].bytes(), previews[1].bytes(), previews[2].bytes(),
                                                previews[3].bytes()};
    return toBytes(
        withoutGil([&] { return wpxconv::pack(gcode.text(), metadata.text(), previewBytes, compress, settings); }));
}

wpxconv::Container unpack(const HeldBytes& container, const py::int_& threads, const Progress& progress) {
    const wpxconv::Settings settings = callSettings(threads, progress);
    return withoutGil([&] { return wpxconv::unpack(container.bytes(), settings); });
}

py::bytes containerText(const wpxconv::Container& container, const py::int_& threads, const Progress& progress) {
    const wpxconv::Settings settings = callSettings(threads, progress);
    return py::bytes(withoutGil([&] { return container.gcode(settings); }));
}

void convert(const std::string& mode, const std::filesystem::path& output, const std::filesystem::path& input,
             const std::optional<std::filesystem::path>& metadata, const std::vector<std::filesystem::path>& previews,
             bool compress, const std::optional<std::filesystem::path>& screenshot, const Progress& progress,
             const py::int_& threads) {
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
    const wpxconv::Settings settings = callSettings(threads, progress);
    withoutGil([&] { wpxconv::convert(job, settings); });
}

constexpr const char* moduleDoc = R"(Converts 3D-printing jobs between G-code text, BGCode streams and WPX
containers, with the very bytes, progress and messages of the wpxconv program.

Whole jobs in memory, as bytes:
    encode(gcode)                      G-code text to a BGCode stream (-m bgcode)
    decode(bgcode)                     a BGCode stream to G-code text (-m gcode)
    pack(gcode, metadata, previews)    a WPX container (-m wpx)
    unpack(container)                  what a container holds, as a Container
Jobs in pieces, never held whole: Encoder and Decoder.
Files, streamed through fixed buffers as the program streams them:
    convert(mode, output, input, ...)

Every call takes the keyword arguments
    threads   the threads it may use: 0 (the default) for every core the
              process may run on, 1 for the calling thread alone, n for as
              many as n of those cores. The bytes are the same whatever the
              count. A count below 0 raises ValueError.
    progress  a callable, called on the calling thread with the GIL held with
              each percentage of the work, in order, the last one 100 (convert
              gives those the program prints). Returning False cancels the
              call, which then raises Error with
              the code Errc.cancelled; any other result (None, True) goes on.
              An exception it raises comes out of the call unchanged. Either
              way the call ends as a failure at that point ends it.
A call on the main thread stops at its next report on Ctrl-C, raising
KeyboardInterrupt, whether or not it has a progress callback.

The calls run without the GIL, so threads convert side by side; one Encoder,
Decoder or Container is used by one thread at a time.

A failed conversion raises Error: str(error) is the program's message,
error.code an Errc member and error.line the G-code line that could not be
encoded. Running out of memory raises MemoryError. Bad arguments raise
TypeError or ValueError.)";

constexpr const char* settingsDoc = R"(

threads: 0 (the default) for every usable core, 1 for the calling thread
alone, n for up to n of them; below 0 raises ValueError. progress: called
with each percentage; returning False cancels (Error, Errc.cancelled).)";

std::string withSettings(const char* doc) { return std::string(doc) + settingsDoc; }

constexpr const char* encodeDoc = R"(The BGCode stream of a G-code text.

gcode: the text, any bytes-like object.
Returns the bytes `wpxconv -m bgcode` writes for it. Reports the
percentages the program prints while it encodes, then 100.
Raises Error for the first line the format cannot store, with its message
and .line: Errc.lineNotStorable, commentTooLong or lineTooLong.)";

constexpr const char* decodeDoc = R"(The G-code text of a BGCode stream.

bgcode: the stream, any bytes-like object.
Returns the text `wpxconv -m gcode` writes for a container holding the
stream, as bytes: one line per entry, b"" for an empty stream. Reports the
percentages the program prints, then 100.
Every entry is checked before any text is made, so a bad stream raises
Error, never gives part of the text: Errc.truncatedStream or damagedStream.)";

constexpr const char* packDoc = R"(A WPX container of a job.

gcode: the G-code text; metadata: the metadata text, 18 values separated by
';'; previews: a sequence of the 4 previews' bytes, smallest (64x48) first;
compress: store the BGCode stream as one gzip member. Each a bytes-like object.
Returns the container `wpxconv -m wpx` (with -c when compress) writes.
Reports the percentages the program prints.
Raises ValueError for previews of other than 4 items; Error with
Errc.badMetadata before the encoding errors of encode(), and
Errc.compressionFailed.)";

constexpr const char* gcodeDoc = R"(The G-code text of the container.

Returns the text `wpxconv -m gcode` writes for the container, as bytes,
checked whole before it is made. Reports as decode().
Raises Error for a damaged stream or gzip member: Errc.truncatedStream,
damagedStream or damagedMember.)";

constexpr const char* unpackDoc = R"(Reads a WPX container.

container: its bytes, any bytes-like object.
Returns a Container with its sections. Reports 100 once it is read.
Raises Error as `wpxconv -m gcode` fails: Errc.notAContainer,
truncatedContainer (a section past the end) or missingSection.)";

constexpr const char* convertDoc = R"(Runs `wpxconv -m MODE` on files.

mode: "wpx", "bgcode" or "gcode"; output, input, metadata (wpx) and
screenshot (gcode: where the biggest preview goes): paths, as str, bytes or
os.PathLike; previews (wpx): up to 4 preview paths, smallest first;
compress (wpx): store the stream as one gzip member.
Streams the files as the program does and leaves them as it leaves them:
after a failure, a cancel or an exception from progress the output is
empty (wpx, bgcode) or untouched (gcode, until its text is written). A
screenshot in wpx or bgcode mode is ignored, as there.
progress gets each percentage the program prints.
Raises ValueError for an unknown mode or more than 4 previews, and Error
for any failure of the program, with its message.)";

void addConversions(py::module_& module) {
    module.def("encode", &encode, py::arg("gcode"), py::kw_only(), py::arg("threads") = 0,
               py::arg("progress") = py::none(), withSettings(encodeDoc).c_str());

    module.def("decode", &decode, py::arg("bgcode"), py::kw_only(), py::arg("threads") = 0,
               py::arg("progress") = py::none(), withSettings(decodeDoc).c_str());

    module.def("pack", &pack, py::arg("gcode"), py::arg("metadata"), py::arg("previews"), py::arg("compress") = false,
               py::kw_only(), py::arg("threads") = 0, py::arg("progress") = py::none(), withSettings(packDoc).c_str());

    py::class_<wpxconv::Container>(module, "Container", R"(What a WPX container holds; made by unpack().

The sections are read and held; the BGCode stream is decoded, and its errors
found, by gcode().)")
        .def_property_readonly("compressed", &wpxconv::Container::compressed,
                               "Whether the BGCode section is one gzip member (BGCODE.GZ): a bool.")
        .def_property_readonly(
            "previews",
            [](const wpxconv::Container& container) {
                const auto& previews = container.previews();
                return py::make_tuple(toBytes(previews[0]), toBytes(previews[1]), toBytes(previews[2]),
                                      toBytes(previews[3]));
            },
            "The four preview sections' bytes, smallest first, as a tuple;\nb\"\" for a section the container lacks.")
        .def_property_readonly(
            "metadata",
            [](const wpxconv::Container& container) {
                py::tuple values(wpxconv::metadataValueCount);
                for (std::size_t i = 0; i < wpxconv::metadataValueCount; ++i) {
                    values[i] = toPython(container.metadata()[i]);
                }
                return values;
            },
            "The 18 values of the METADATA record in record order, as a tuple: int,\nfloat or bytes, by the "
            "field's type; a field a short or missing record\ndoes not reach reads as zero.")
        .def("gcode", &containerText, py::kw_only(), py::arg("threads") = 0, py::arg("progress") = py::none(),
             withSettings(gcodeDoc).c_str());

    module.def("unpack", &unpack, py::arg("container"), py::kw_only(), py::arg("threads") = 0,
               py::arg("progress") = py::none(), withSettings(unpackDoc).c_str());

    module.def("convert", &convert, py::arg("mode"), py::arg("output"), py::arg("input"),
               py::arg("metadata") = py::none(), py::arg("previews") = py::tuple(), py::arg("compress") = false,
               py::arg("screenshot") = py::none(), py::arg("progress") = py::none(), py::kw_only(),
               py::arg("threads") = 0, withSettings(convertDoc).c_str());
}

// What tells the help of an Encoder from a Decoder's.
struct StreamingDocs {
    const char* ofClass;
    const char* inputName;
    const char* ofFeed;
    const char* ofFinish;
};

constexpr StreamingDocs encoderDocs = {
    R"(encode() for a G-code text that comes in pieces.

The text may be cut anywhere, even inside a line, and is encoded on the
threads of its settings as encode() encodes it; neither the text nor the
stream is ever held whole. The stream comes out in pieces of about 1 MiB,
master header first: feed() and finish() return the pieces they made.
Joined, they are encode()'s bytes.

    with open("job.gcode", "rb") as source, open("job.bgcode", "wb") as out:
        with wpxconv.Encoder() as encoder:
            for chunk in iter(lambda: source.read(1 << 20), b""):
                out.writelines(encoder.feed(chunk))
        out.writelines(encoder)     # what finish() made at the end of the block

After finish(), or after an error, the encoder takes nothing more: feed()
and finish() raise ValueError. What a call made before it raised stays in the
encoder, to be taken by iterating it. feed() and finish() run without the
GIL; a call while another runs raises RuntimeError.)",
    "gcode",
    R"(Encodes the next piece of the text.

gcode: the piece, any bytes-like object, cut anywhere.
Returns the pieces of the stream it made, a list of bytes (often empty).
Raises Error for a line the format cannot store, with encode()'s codes and
the line's number in the whole text; ValueError once the encoder has ended.)",
    R"(The end of the text: encodes its last line, hands on the rest of the stream.

Returns the last pieces of the stream, a list of bytes. Reports 100 to
progress once the whole stream is handed on.
Raises Error as feed() does, with Errc.cancelled when progress cancels;
ValueError once the encoder has ended.)",
};

constexpr StreamingDocs decoderDocs = {
    R"(The text of a BGCode stream that comes in pieces.

The stream may be cut anywhere, even inside an entry. It is decoded on the
calling thread, and the text comes out in pieces of at most 256 KiB:
feed() and finish() return the pieces they made. Joined, they are
decode()'s bytes for a good stream.

Unlike decode() it cannot check the stream before it makes text: an entry is
decoded once it is whole, and a bad one raises Error when it arrives. The
pieces the call made of the entries before it, all their text, stay in the
decoder to be taken by iterating it. finish() raises Error with
Errc.truncatedStream for a stream that ends inside an entry, the text before
it likewise left to iteration.

As an Encoder, it is a context manager that finishes on a normal exit; after
finish(), or after an error, it takes nothing more (ValueError). feed() and
finish() run without the GIL; a call while another runs raises RuntimeError.)",
    "bgcode",
    R"(Decodes the next piece of the stream.

bgcode: the piece, any bytes-like object, cut anywhere.
Returns the pieces of text it made, a list of bytes (often empty).
Raises Error for a damaged entry (Errc.damagedStream); ValueError once the
decoder has ended.)",
    R"(The end of the stream: hands on the rest of the text.

Returns the last pieces of text, a list of bytes. Reports 100 to progress
once the whole text is handed on.
Raises Error with Errc.truncatedStream for a stream that ends inside an
entry, with Errc.cancelled when progress cancels; ValueError once the
decoder has ended.)",
};

template <typename Coder>
void addStreaming(py::module_& module, const char* name, const StreamingDocs& docs) {
    using Wrapper = wpxmodule::Streaming<Coder>;
    py::class_<Wrapper>(module, name, docs.ofClass)
        .def(py::init<const py::int_&, Progress>(), py::kw_only(), py::arg("threads") = 0,
             py::arg("progress") = py::none(),
             "Starts a job. threads and progress as for the module's other calls;\nprogress gets 100 at the end of "
             "finish(). A count of threads below 0\nraises ValueError.")
        .def("feed", &Wrapper::feed, py::arg(docs.inputName), docs.ofFeed)
        .def("finish", &Wrapper::finish, docs.ofFinish)
        .def("close", &Wrapper::close,
             "Ends the job without finishing it: its threads stop and its memory goes.\nPieces not handed out yet "
             "stay for iteration; feed() and finish() then\nraise ValueError. Raises RuntimeError during a call.")
        .def("__iter__", &Wrapper::pieces,
             "Takes the pieces made and not handed out yet, each bytes: those of a\ncall that raised, and those "
             "of the finish() at the end of a with block.\nAn iterator over them; the object holds them no more.")
        .def(
            "__enter__", [](Wrapper& self) -> Wrapper& { return self; }, py::return_value_policy::reference,
            "Returns the object itself.")
        .def(
            "__exit__",
            [](Wrapper& self, const py::object& exceptionType, const py::object&, const py::object&) {
                self.leave(exceptionType);
            },
            py::arg("exc_type"), py::arg("exc_value"), py::arg("traceback"),
            "Finishes the job when the block ends normally, unless it has ended\nalready (finished, failed or "
            "closed): the pieces finish() makes then wait\nfor iteration. When an exception ends the block, "
            "closes the job instead,\nand the exception goes on.");
}

void addStreamingClasses(py::module_& module) {
    addStreaming<wpxconv::Encoder>(module, "Encoder", encoderDocs);
    addStreaming<wpxconv::Decoder>(module, "Decoder", decoderDocs);
}

}  // namespace

PYBIND11_MODULE(wpxconv, module) {
    module.doc() = moduleDoc;
    module.attr("__version__") = std::string(wpxconv::version());
    wpxmodule::addErrors(module);
    addConversions(module);
    addStreamingClasses(module);
}
