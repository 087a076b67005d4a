#pragma once

// The conversions of the wpxconv program, for other programs: G-code text,
// the binary BGCode stream and the WPX container (a metadata record, four
// previews and the BGCode stream, plain or as one gzip member).
//
// Every function gives the very bytes and text the program writes for the
// same input, and fails where the program fails, with the same standard
// exception (std::invalid_argument, std::runtime_error, std::out_of_range)
// carrying the message the program prints. Nothing here prints, installs
// signal handlers or touches the process's standard descriptors.
//
// The functions may run on several threads at once; one Encoder, Decoder or
// Container is used by one thread at a time. Threads the library starts keep
// SIGINT, SIGTERM, SIGHUP and SIGPIPE blocked, so the host's thread gets them;
// a write to a pipe that nobody reads raises SIGPIPE there, as in any
// program, unless the host ignores it (Python does). Needs C++20.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wpxconv {

// The library's version, "major.minor.patch".
std::string_view version();

inline constexpr std::size_t previewCount = 4;
inline constexpr std::size_t metadataValueCount = 18;

// The four previews of a container, smallest (PREVIEW64X48) first.
using PreviewBytes = std::array<std::span<const std::uint8_t>, previewCount>;

// The BGCode stream `wpxconv -m bgcode` writes for the text gcode. Throws
// std::invalid_argument "Error occured during processing file. ..." (and
// the program's other errors) for the first line that cannot be stored.
std::vector<std::uint8_t> encode(std::string_view gcode);

// The text `wpxconv -m gcode` writes for a container holding the stream
// bgcode, one line per entry; "" for an empty stream. Every entry is checked
// before any text is made, so a bad stream gives an error, never part of
// the text: std::runtime_error "Binary G-code data is truncated." or
// std::out_of_range "map::at".
std::string decode(std::span<const std::uint8_t> bgcode);

// The container `wpxconv -m wpx` (with -c when compress) writes for the
// G-code text gcode, the metadata text metadata (18 values separated by
// ';') and the previews. Throws the program's metadata errors before its
// encoding errors.
std::vector<std::uint8_t> pack(std::string_view gcode, std::string_view metadata, const PreviewBytes& previews,
                               bool compress);

// One value of the METADATA record, of its field's type: an integer, a
// float, or a text without its zero fill.
using MetadataValue = std::variant<std::int32_t, float, std::string>;

// What a container holds, read by unpack().
class Container {
public:
    // Whether the BGCode section is one gzip member ("BGCODE.GZ").
    bool compressed() const { return compressedSection; }
    // The four preview sections' bytes, smallest first; empty for a section
    // the container does not have.
    const std::array<std::vector<std::uint8_t>, previewCount>& previews() const { return previewSections; }
    // The 18 values of the METADATA record in record order; a field that a
    // short or missing record does not reach reads as zero, as an empty
    // value in the metadata text gives.
    const std::array<MetadataValue, metadataValueCount>& metadata() const { return metadataValues; }

    // The text `wpxconv -m gcode` writes for the container, checked whole
    // before it is made, with the program's errors for a damaged stream or
    // gzip member.
    std::string gcode() const;

private:
    friend Container unpack(std::span<const std::uint8_t> container);

    bool compressedSection = false;
    std::array<std::vector<std::uint8_t>, previewCount> previewSections;
    std::array<MetadataValue, metadataValueCount> metadataValues;
    std::vector<std::uint8_t> bgcodeSection;  // as stored; empty when there is no stream to decode
};

// Reads the descriptor table and the sections of container. Throws as
// `wpxconv -m gcode` does for a file that is not a container (std::invalid_argument
// "Specified file doesn't contain WPX file header."), for a section past the
// end (std::runtime_error "Container file is truncated.") and for a missing
// BGCode section ("Couldn't find bgcode section."); the stream itself is
// decoded, and its errors found, by Container::gcode().
Container unpack(std::span<const std::uint8_t> container);

// Receive what a streaming object makes, piece after piece; a piece is only
// valid during the call. An exception from a sink comes out of the call
// that fed it.
using BGCodeSink = std::function<void(std::span<const std::uint8_t> piece)>;
using TextSink = std::function<void(std::string_view piece)>;

// encode() for a text that comes in pieces cut anywhere, even inside a
// line, encoded on every usable core as the program encodes it: the stream
// goes to the sink, on the calling thread, in pieces of about 1 MiB, master
// header first, so neither the text nor the stream is ever held whole. After
// finish(), or after an error, the encoder takes nothing more
// (std::logic_error). What the sink got before an error is not taken back.
class Encoder {
public:
    explicit Encoder(BGCodeSink sink);
    ~Encoder();
    Encoder(Encoder&&) noexcept;
    Encoder& operator=(Encoder&&) noexcept;

    void feed(std::string_view text);
    // The end of the text: its last line, and the rest of the stream.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

// The text of a BGCode stream fed in pieces cut anywhere, even inside an
// entry, decoded on the calling thread and handed to the sink in pieces of
// at most 256 KiB. Unlike decode()
// it cannot check the stream before it makes text: an entry is decoded once
// it is whole, and a bad one throws when it arrives, after the text of the
// entries before it. finish() throws "Binary G-code data is truncated." for
// a stream that ends inside an entry. After finish(), or after an error, the
// decoder takes nothing more (std::logic_error).
class Decoder {
public:
    explicit Decoder(TextSink sink);
    ~Decoder();
    Decoder(Decoder&&) noexcept;
    Decoder& operator=(Decoder&&) noexcept;

    void feed(std::span<const std::uint8_t> bgcode);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state;
};

enum class Mode { wpx, bgcode, gcode };

// One run of the program: `wpxconv -m MODE [-c] [-e screenshot] output input
// [metadata] [preview1] ... [preview4]`.
struct Job {
    Mode mode = Mode::bgcode;
    std::string output;
    std::string input;
    std::string metadata;                            // wpx
    std::array<std::string, previewCount> previews;  // wpx, smallest first
    bool compress = false;                           // wpx
    std::string screenshot;                          // gcode: where the biggest preview goes, when not empty
};

// Receives each percentage of the run that the program prints, in order.
using ProgressCallback = std::function<void(int percent)>;

// Runs job as the program does, streaming its files through buffers of a
// fixed size, and leaves the files as the program leaves them: after a
// failure the output is empty (wpx, bgcode) or untouched (gcode). progress
// is called on the calling thread; an exception it throws stops the run,
// which then ends as a failure at that point does, and comes out of convert
// unchanged. The warning the program prints for a screenshot in wpx or
// bgcode mode is left out; the screenshot is ignored as there.
void convert(const Job& job, const ProgressCallback& progress = {});

}  // namespace wpxconv
