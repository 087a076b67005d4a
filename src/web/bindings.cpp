// The calls of the JavaScript module, which web/wpxconv.js wraps: the
// library's conversions and wpxcheck's checks over bytes copied once into the
// module's memory, every one on the calling thread alone (WebAssembly is built
// without threads). Results are copied out once, into a new Uint8Array.
// Every failure is thrown to JavaScript as a plain object marked wpxFailure,
// with the message and, for a failure of a conversion, the code's name and
// the line; the wrapper makes its wpx.Error of it.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <span>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "check/bgcodeverifier.h"
#include "check/filekind.h"
#include "check/gcodecheck.h"
#include "format/bgcoderecords.h"
#include "format/standardheader.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv::web {

namespace {

using emscripten::val;

// Bytes in the module's memory, filled by JavaScript through view().
class Bytes {
public:
    explicit Bytes(std::size_t size) : bytes(size) {}

    // Valid until the module's memory grows: to be filled at once.
    val view() { return val(emscripten::typed_memory_view(bytes.size(), bytes.data())); }

    std::span<const std::uint8_t> span(std::size_t length) const { return {bytes.data(), length}; }
    std::span<const std::uint8_t> span() const { return bytes; }
    std::string_view text(std::size_t length) const { return {reinterpret_cast<const char*>(bytes.data()), length}; }
    std::string_view text() const { return text(bytes.size()); }
    const std::vector<std::uint8_t>& held() const { return bytes; }

private:
    std::vector<std::uint8_t> bytes;
};

val copiedOut(const void* data, std::size_t size) {
    return val::global("Uint8Array").new_(emscripten::typed_memory_view(size, static_cast<const std::uint8_t*>(data)));
}

template <typename Held>
val copiedOut(const Held& held) {
    return copiedOut(held.data(), held.size());
}

// A sink of the wrapper returned false: what it threw is the wrapper's to rethrow.
struct SinkStopped {};

// Hands piece to sink as a view of the module's memory, valid during the call.
void handOn(const val& sink, const void* data, std::size_t size) {
    const val piece(emscripten::typed_memory_view(size, static_cast<const std::uint8_t*>(data)));
    if (!sink(piece).as<bool>()) throw SinkStopped{};
}

// One thread; the progress is the wrapper's function, which gives a boolean.
Settings settingsOf(const val& progress) {
    Settings settings;
    settings.threads = 1;
    if (!progress.isUndefined()) settings.progress = [progress](int percent) { return progress(percent).as<bool>(); };
    return settings;
}

const char* nameOf(Errc code) {
    switch (code) {
        case Errc::lineNotStorable:
            return "lineNotStorable";
        case Errc::commentTooLong:
            return "commentTooLong";
        case Errc::lineTooLong:
            return "lineTooLong";
        case Errc::badMetadata:
            return "badMetadata";
        case Errc::notAContainer:
            return "notAContainer";
        case Errc::truncatedContainer:
            return "truncatedContainer";
        case Errc::missingSection:
            return "missingSection";
        case Errc::truncatedStream:
            return "truncatedStream";
        case Errc::damagedStream:
            return "damagedStream";
        case Errc::damagedMember:
            return "damagedMember";
        case Errc::changedWhileRead:
            return "changedWhileRead";
        case Errc::readFailed:
            return "readFailed";
        case Errc::writeFailed:
            return "writeFailed";
        case Errc::openFailed:
            return "openFailed";
        case Errc::sameFile:
            return "sameFile";
        case Errc::cancelled:
            return "cancelled";
        case Errc::compressionFailed:
            return "compressionFailed";
    }
    return "";
}

val failure(const std::string& message) {
    val thrown = val::object();
    thrown.set("wpxFailure", true);
    thrown.set("message", message);
    return thrown;
}

// Runs work and gives what it returns; a failure is thrown to JavaScript once
// its C++ exception is done with.
template <typename Work>
val guarded(Work work) {
    std::optional<val> thrown;
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            return val::undefined();
        } else {
            return work();
        }
    } catch (const Error& error) {
        thrown = failure(error.what());
        thrown->set("code", std::string(nameOf(error.code())));
        thrown->set("line", static_cast<double>(error.line()));
    } catch (const SinkStopped&) {
        thrown = failure("");
        thrown->set("sinkStopped", true);
    } catch (const std::exception& error) {  // std::bad_alloc, std::logic_error
        thrown = failure(error.what());
    }
    thrown->throw_();
}

val encodeText(const Bytes& gcode, val progress) {
    return guarded([&] { return copiedOut(encode(gcode.text(), settingsOf(progress))); });
}

val decodeStream(const Bytes& bgcode, val progress) {
    return guarded([&] { return copiedOut(decode(bgcode.span(), settingsOf(progress))); });
}

val packJob(const Bytes& gcode, const Bytes& metadata, const Bytes& preview64, const Bytes& preview220,
            const Bytes& preview640, const Bytes& preview800, bool compress, val progress) {
    return guarded([&] {
        const PreviewBytes previews{preview64.span(), preview220.span(), preview640.span(), preview800.span()};
        return copiedOut(pack(gcode.text(), metadata.text(), previews, compress, settingsOf(progress)));
    });
}

// A metadata value as JavaScript has it, and the name of its type.
std::pair<val, const char*> metadataValueOf(const MetadataValue& value) {
    if (const auto* integer = std::get_if<std::int32_t>(&value)) return {val(*integer), "int32"};
    if (const auto* floating = std::get_if<float>(&value)) return {val(static_cast<double>(*floating)), "float"};
    return {val(std::get<std::string>(value)), "text"};
}

// What unpack() reads, and the descriptor table it was read by.
val unpackContainer(const Bytes& container, val progress) {
    return guarded([&] {
        const Container unpacked = unpack(container.span(), settingsOf(progress));
        val job = val::object();
        job.set("compressed", unpacked.compressed());
        val previews = val::array();
        for (const std::vector<std::uint8_t>& preview : unpacked.previews())
            previews.call<void>("push", copiedOut(preview));
        job.set("previews", previews);
        val metadata = val::array();
        val metadataTypes = val::array();
        for (const MetadataValue& stored : unpacked.metadata()) {
            const auto [value, type] = metadataValueOf(stored);
            metadata.call<void>("push", value);
            metadataTypes.call<void>("push", std::string(type));
        }
        job.set("metadata", metadata);
        job.set("metadataTypes", metadataTypes);
        // unpack() has read the whole table of a container that passed.
        val sections = val::array();
        for (std::size_t i = 0; i < detail::sectionsNumber; ++i) {
            const detail::DescriptorFields descriptor = detail::readDescriptor(container.span().data(), i);
            val section = val::object();
            section.set("name", descriptor.name);
            section.set("offset", static_cast<double>(descriptor.offset));
            section.set("size", static_cast<double>(descriptor.size));
            sections.call<void>("push", section);
        }
        job.set("sections", sections);
        return job;
    });
}

// Container::gcode() of the container unpacked anew, whose progress alone is reported.
val containerText(const Bytes& container, val progress) {
    return guarded(
        [&] { return copiedOut(unpack(container.span(), settingsOf(val::undefined())).gcode(settingsOf(progress))); });
}

// Reads held bytes as a stream, without a copy.
class HeldBytes : public std::streambuf {
public:
    explicit HeldBytes(std::string_view bytes) {
        char* const start = const_cast<char*>(bytes.data());  // only ever read
        setg(start, start, start + bytes.size());
    }
};

// What `wpxcheck FILE` prints for a file of these bytes named name, the kind
// told as it tells it (filekind.h), and its exit status; a failure's message, which
// wpxcheck prints after "wpxcheck: NAME: ", for status 2.
val checkBytes(const Bytes& bytes, const std::string& name, double listLimit, bool quiet) {
    constexpr int clean = 0;
    constexpr int refusedOrDamaged = 1;
    constexpr int unusable = 2;
    std::ostringstream report;
    HeldBytes held(bytes.text());
    std::istream input(&held);
    const std::uint8_t* const start = bytes.span().data();
    const std::size_t size = bytes.span().size();
    const detail::BGCodeVerifier verifier;
    val result = val::object();
    int status = clean;
    try {
        const detail::FileKind kind = detail::kindOfFile(name, start, size);
        if (kind == detail::FileKind::container) {
            result.set("kind", std::string("container"));
            status = verifier.reportContainer(bytes.held(), name, report) ? clean : refusedOrDamaged;
        } else if (kind == detail::FileKind::bgcode) {
            result.set("kind", std::string("bgcode"));
            status = verifier.reportStreamFile(input, name, report) ? clean : refusedOrDamaged;
        } else {
            result.set("kind", std::string("gcode"));
            const detail::GCodeChecker checker(static_cast<std::uint64_t>(listLimit), quiet);
            status = checker.check(input, name, report).refused > 0 ? refusedOrDamaged : clean;
        }
    } catch (const std::exception& error) {
        result.set("error", std::string(error.what()));
        status = unusable;
    }
    result.set("status", status);
    result.set("report", report.str());
    return result;
}

// The streaming classes, whose sink and progress are the wrapper's functions.
class StreamEncoder {
public:
    StreamEncoder(val sink, val progress)
        : encoder([sink](std::span<const std::uint8_t> piece) { handOn(sink, piece.data(), piece.size()); },
                  settingsOf(progress)) {}

    val feed(const Bytes& text, std::size_t length) {
        return guarded([&] { encoder.feed(text.text(length)); });
    }
    val finish() {
        return guarded([&] { encoder.finish(); });
    }

private:
    Encoder encoder;
};

class StreamDecoder {
public:
    StreamDecoder(val sink, val progress)
        : decoder([sink](std::string_view piece) { handOn(sink, piece.data(), piece.size()); }, settingsOf(progress)) {}

    val feed(const Bytes& stream, std::size_t length) {
        return guarded([&] { decoder.feed(stream.span(length)); });
    }
    val finish() {
        return guarded([&] { decoder.finish(); });
    }

private:
    Decoder decoder;
};

std::string libraryVersion() { return std::string(version()); }

}  // namespace

EMSCRIPTEN_BINDINGS(wpxconv) {
    emscripten::class_<Bytes>("Bytes").constructor<std::size_t>().function("view", &Bytes::view);
    emscripten::function("version", &libraryVersion);
    emscripten::function("encode", &encodeText);
    emscripten::function("decode", &decodeStream);
    emscripten::function("pack", &packJob);
    emscripten::function("unpack", &unpackContainer);
    emscripten::function("containerText", &containerText);
    emscripten::function("check", &checkBytes);
    emscripten::class_<StreamEncoder>("StreamEncoder")
        .constructor<val, val>()
        .function("feed", &StreamEncoder::feed)
        .function("finish", &StreamEncoder::finish);
    emscripten::class_<StreamDecoder>("StreamDecoder")
        .constructor<val, val>()
        .function("feed", &StreamDecoder::feed)
        .function("finish", &StreamDecoder::finish);
}

}  // namespace wpxconv::web
