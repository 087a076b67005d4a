// The calls of the JavaScript module, which web/wpxconv.js wraps: the
// library's conversions and wpxcheck's checks over bytes copied once into the
// module's memory, every one on the calling thread alone (WebAssembly is built
// without threads). Results are copied out once, into a new Uint8Array. Their
// file forms read a file through a JavaScript function, one piece at a time,
// and hand what they make to JavaScript in pieces, so that the module's memory
// holds a few pieces whatever the size of the file.
// Every failure is thrown to JavaScript as a plain object marked wpxFailure,
// with the message and, for a failure of a conversion, the code's name and
// the line; the wrapper makes its wpx.Error of it.

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <array>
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
#include "container/sectionstream.h"
#include "format/bgcoderecords.h"
#include "format/messages.h"
#include "format/standardheader.h"
#include "library/conversions.h"
#include "library/librarycall.h"
#include "system/bytesink.h"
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

// A file that JavaScript reads: read(offset, target) fills the Uint8Array
// target, a view of the module's memory, with the bytes at offset, and gives
// false when they cannot be read. Each read is at most a piece.
class FileReads {
public:
    FileReads(val read, double size, double pieceSize)
        : reader(std::move(read)),
          byteCount(static_cast<std::uint64_t>(size)),
          maxRead(static_cast<std::size_t>(pieceSize)) {}

    std::uint64_t size() const { return byteCount; }
    std::size_t pieceSize() const { return maxRead; }

    // Copies the count bytes at offset, which lie inside the file, to out, in
    // reads of a piece at most; false when a read fails.
    bool copy(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
        for (std::size_t copied = 0; copied < count;) {
            const std::size_t size = std::min(maxRead, count - copied);
            const val target(emscripten::typed_memory_view(size, out + copied));
            if (!reader(static_cast<double>(offset + copied), target).as<bool>()) return false;
            copied += size;
        }
        return true;
    }

private:
    val reader;
    std::uint64_t byteCount;
    std::size_t maxRead;
};

// A file read as a container: where its pieces lie, through one piece that
// holds the latest read.
class FileBytes final : public detail::ContainerBytes {
public:
    explicit FileBytes(const FileReads& file) : file(file) {}

    std::uint64_t size() const override { return file.size(); }

    // Throws std::invalid_argument "Couldn't open binary file source." when a
    // read fails, as the program's reader of a container file does.
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
        while (count > 0) {
            if (offset < pieceStart || offset >= pieceStart + piece.size()) readPieceAt(offset);
            const std::size_t inPiece = static_cast<std::size_t>(offset - pieceStart);
            const std::size_t taken = std::min(count, piece.size() - inPiece);
            std::copy_n(piece.data() + inPiece, taken, out);
            out += taken;
            offset += taken;
            count -= taken;
        }
    }

private:
    void readPieceAt(std::uint64_t offset) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.pieceSize(), file.size() - offset)));
        pieceStart = offset;
        if (!file.copy(offset, piece.data(), piece.size())) {
            piece.clear();
            throw std::invalid_argument(detail::Messages::binarySourceNotOpened);
        }
    }

    const FileReads& file;
    std::vector<std::uint8_t> piece;
    std::uint64_t pieceStart = 0;
};

// A file read as a stream, a piece at a time; it can seek, so its size is
// known as a file's is. A read that fails throws std::runtime_error
// "Couldn't read input file.", which the stream takes for its bad bit.
class FileText final : public std::streambuf {
public:
    explicit FileText(const FileReads& file) : file(file) {}

protected:
    int_type underflow() override {
        if (next >= file.size()) return traits_type::eof();
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.pieceSize(), file.size() - next)));
        if (!file.copy(next, reinterpret_cast<std::uint8_t*>(piece.data()), piece.size())) {
            setg(nullptr, nullptr, nullptr);
            throw std::runtime_error(detail::Messages::inputNotRead);
        }
        next += piece.size();
        setg(piece.data(), piece.data(), piece.data() + piece.size());
        return traits_type::to_int_type(piece.front());
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        const auto here = static_cast<off_type>(next) - (egptr() - gptr());
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? here
                                                                : static_cast<off_type>(file.size());
        return seekpos(pos_type(base + offset), std::ios_base::in);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        const off_type offset = position;
        if (offset < 0 || static_cast<std::uint64_t>(offset) > file.size()) return pos_type(off_type(-1));
        next = static_cast<std::uint64_t>(offset);
        setg(nullptr, nullptr, nullptr);
        return position;
    }

private:
    const FileReads& file;
    std::vector<char> piece;
    std::uint64_t next = 0;  // the file offset of the byte after the piece
};

// What a call makes, gathered into pieces that go to JavaScript's
// output.add(view) as views of the module's memory, valid during the call.
// Bytes written over once handed on go to output.overwrite(offset, view).
class FilePieces final : public detail::ByteSink {
public:
    FilePieces(val output, std::size_t pieceSize) : output(std::move(output)), pieceSize(pieceSize) {}

    void write(const void* data, std::size_t byteCount) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        while (byteCount > 0) {
            if (gathered.capacity() < pieceSize) gathered.reserve(pieceSize);
            const std::size_t taken = std::min(byteCount, pieceSize - gathered.size());
            gathered.insert(gathered.end(), bytes, bytes + taken);
            bytes += taken;
            byteCount -= taken;
            if (gathered.size() == pieceSize) handOnGathered();
        }
    }

    void writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) override {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        if (offset < handedOn) {
            const auto before = static_cast<std::size_t>(std::min<std::uint64_t>(byteCount, handedOn - offset));
            const val piece(emscripten::typed_memory_view(before, bytes));
            if (!output.call<bool>("overwrite", static_cast<double>(offset), piece)) throw SinkStopped{};
            offset += before;
            bytes += before;
            byteCount -= before;
        }
        std::copy_n(bytes, byteCount, gathered.begin() + static_cast<std::ptrdiff_t>(offset - handedOn));
    }

    bool seekable() const override { return true; }

    // The pieces go on whole; what is gathered goes on at the end of the call.
    void flush() override {}

    // The end of what the call makes: the rest goes on.
    void finish() {
        if (!gathered.empty()) handOnGathered();
    }

private:
    void handOnGathered() {
        const val piece(emscripten::typed_memory_view(gathered.size(), gathered.data()));
        if (!output.call<bool>("add", piece)) throw SinkStopped{};
        handedOn += gathered.size();
        gathered.clear();
    }

    val output;
    std::size_t pieceSize;
    std::vector<std::uint8_t> gathered;
    std::uint64_t handedOn = 0;
};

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

// The descriptor table of a container whose first descriptorTableEnd bytes are at table.
val sectionsOf(const std::uint8_t* table) {
    val sections = val::array();
    for (std::size_t i = 0; i < detail::sectionsNumber; ++i) {
        const detail::DescriptorFields descriptor = detail::readDescriptor(table, i);
        val section = val::object();
        section.set("name", descriptor.name);
        section.set("offset", static_cast<double>(descriptor.offset));
        section.set("size", static_cast<double>(descriptor.size));
        sections.call<void>("push", section);
    }
    return sections;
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
        job.set("sections", sectionsOf(container.span().data()));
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

// What `wpxcheck FILE` prints for a file named name, the kind told as it
// tells it (filekind.h) by the bytes firstBytes() gives, and its exit status;
// a failure's message, which wpxcheck prints after "wpxcheck: NAME: ", for
// status 2. The file is read by text as a text or a stream, and where its
// pieces lie as a container.
template <typename FirstBytes>
val checkReport(const std::string& name, FirstBytes firstBytes, std::istream& text, detail::ContainerBytes& container,
                double listLimit, bool quiet) {
    constexpr int clean = 0;
    constexpr int refusedOrDamaged = 1;
    constexpr int unusable = 2;
    std::ostringstream report;
    const detail::BGCodeVerifier verifier;
    val result = val::object();
    int status = clean;
    try {
        const std::span<const std::uint8_t> start = firstBytes();
        const detail::FileKind kind = detail::kindOfFile(name, start.data(), start.size());
        if (kind == detail::FileKind::container) {
            result.set("kind", std::string("container"));
            status = verifier.reportContainer(container, name, report) ? clean : refusedOrDamaged;
        } else if (kind == detail::FileKind::bgcode) {
            result.set("kind", std::string("bgcode"));
            status = verifier.reportStreamFile(text, name, report) ? clean : refusedOrDamaged;
        } else {
            result.set("kind", std::string("gcode"));
            const detail::GCodeChecker checker(static_cast<std::uint64_t>(listLimit), quiet);
            status = checker.check(text, name, report).refused > 0 ? refusedOrDamaged : clean;
        }
    } catch (const std::exception& error) {
        result.set("error", std::string(error.what()));
        status = unusable;
    }
    result.set("status", status);
    result.set("report", report.str());
    return result;
}

val checkBytes(const Bytes& bytes, const std::string& name, double listLimit, bool quiet) {
    HeldBytes held(bytes.text());
    std::istream text(&held);
    detail::MemoryBytes container(bytes.held());
    return checkReport(
        name, [&] { return bytes.span(); }, text, container, listLimit, quiet);
}

// checkBytes() of a file read in pieces.
val checkFile(val read, double size, double pieceSize, const std::string& name, double listLimit, bool quiet) {
    const FileReads file(std::move(read), size, pieceSize);
    // Enough to tell the kind: the longer master header, read as wpxcheck reads it.
    std::array<std::uint8_t, std::max(detail::masterHeaderSize, detail::bgCodeMasterHeaderSize)> start{};
    const auto firstBytes = [&] {
        const auto startSize = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), start.size()));
        if (!file.copy(0, start.data(), startSize)) throw std::runtime_error(detail::Messages::inputNotRead);
        return std::span<const std::uint8_t>(start.data(), startSize);
    };
    FileText pieces(file);
    std::istream text(&pieces);
    FileBytes container(file);
    return checkReport(name, firstBytes, text, container, listLimit, quiet);
}

// The calls of the library on a file read in pieces: what they make goes to
// output in pieces (FilePieces), and what they read of a container is
// returned.

val encodeFile(val read, double size, double pieceSize, val output, val progress) {
    return guarded([&] {
        const FileReads file(std::move(read), size, pieceSize);
        FileText text(file);
        std::istream gcode(&text);
        FilePieces stream(std::move(output), file.pieceSize());
        const Settings settings = settingsOf(progress);
        detail::LibraryCall call(settings);
        call.run([&] {
            detail::encodeText(
                gcode, [&](const std::uint8_t* piece, std::size_t bytes) { stream.write(piece, bytes); }, call);
            stream.finish();
        });
    });
}

// The text of the BGCode stream that section(bytes) places in the file, as
// { place, compressed }, handed to output: decode() and Container::gcode()
// of a file read in pieces.
template <typename Section>
val decodeFileSection(val read, double size, double pieceSize, val output, val progress, Section section) {
    return guarded([&] {
        const FileReads file(std::move(read), size, pieceSize);
        FileBytes bytes(file);
        FilePieces text(std::move(output), file.pieceSize());
        const Settings settings = settingsOf(progress);
        detail::LibraryCall call(settings);
        call.run([&] {
            const auto [place, compressed] = section(bytes);
            detail::decodeSection(bytes, place, compressed, text, call);
            text.finish();
        });
    });
}

val decodeFile(val read, double size, double pieceSize, val output, val progress) {
    return decodeFileSection(std::move(read), size, pieceSize, std::move(output), std::move(progress),
                             [](const FileBytes& bytes) {
                                 return std::pair{detail::AddressSize{0, bytes.size()}, false};
                             });
}

val packFile(val readText, double textSize, val readMetadata, double metadataSize, double pieceSize,
             const Bytes& preview64, const Bytes& preview220, const Bytes& preview640, const Bytes& preview800,
             bool compress, val output, val progress) {
    return guarded([&] {
        const FileReads gcodeFile(std::move(readText), textSize, pieceSize);
        FileText gcodeText(gcodeFile);
        std::istream gcode(&gcodeText);
        const FileReads metadataFile(std::move(readMetadata), metadataSize, pieceSize);
        FileText metadataText(metadataFile);
        std::istream metadata(&metadataText);
        const PreviewBytes previews{preview64.span(), preview220.span(), preview640.span(), preview800.span()};
        FilePieces container(std::move(output), gcodeFile.pieceSize());
        const Settings settings = settingsOf(progress);
        detail::LibraryCall call(settings);
        call.run([&] {
            detail::packJob(gcode, metadata, previews, compress, container, call);
            container.finish();
        });
    });
}

// A section's place, for JavaScript.
val placeOf(const detail::AddressSize& section) {
    val place = val::object();
    place.set("offset", static_cast<double>(section.first));
    place.set("size", static_cast<double>(section.second));
    return place;
}

// What unpack() reads of a container file, its previews by their places
// rather than their bytes.
val unpackFile(val read, double size, double pieceSize, val progress) {
    return guarded([&] {
        const FileReads file(std::move(read), size, pieceSize);
        FileBytes bytes(file);
        const Settings settings = settingsOf(progress);
        detail::LibraryCall call(settings);
        const detail::ContainerParts parts = call.run([&] { return detail::readContainerParts(bytes); });
        val job = val::object();
        job.set("compressed", parts.compressed);
        val previews = val::array();
        for (const detail::AddressSize& preview : parts.previews) previews.call<void>("push", placeOf(preview));
        job.set("previews", previews);
        val metadata = val::array();
        val metadataTypes = val::array();
        for (const MetadataValue& stored : parts.metadata) {
            const auto [value, type] = metadataValueOf(stored);
            metadata.call<void>("push", value);
            metadataTypes.call<void>("push", std::string(type));
        }
        job.set("metadata", metadata);
        job.set("metadataTypes", metadataTypes);
        // readContainerParts() has read the whole table of a container that passed.
        std::array<std::uint8_t, detail::descriptorTableEnd> table;
        bytes.read(0, table.data(), table.size());
        job.set("sections", sectionsOf(table.data()));
        return job;
    });
}

// Container::gcode() of the container file read anew.
val containerFileText(val read, double size, double pieceSize, val output, val progress) {
    return decodeFileSection(std::move(read), size, pieceSize, std::move(output), std::move(progress),
                             [](FileBytes& bytes) {
                                 // Its table is read again as unpack() reads it, reporting nothing.
                                 const detail::ContainerParts parts = detail::readContainerParts(bytes);
                                 return std::pair{parts.bgcode, parts.compressed};
                             });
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
    emscripten::function("encodeFile", &encodeFile);
    emscripten::function("decodeFile", &decodeFile);
    emscripten::function("packFile", &packFile);
    emscripten::function("unpackFile", &unpackFile);
    emscripten::function("containerFileText", &containerFileText);
    emscripten::function("checkFile", &checkFile);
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
