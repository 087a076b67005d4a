#pragma once

/// @file wpxconv.h
/// The conversions of the wpxconv program, for other programs: G-code text,
/// the binary BGCode stream and the WPX container (a metadata record, four
/// previews and the BGCode stream, plain or as one gzip member).
///
/// Every function gives the very bytes and text the program writes for the
/// same input, and fails where the program fails, with a wpxconv::Error that
/// carries the message the program prints and a code a program can act on.
/// Running out of memory throws std::bad_alloc. Nothing here prints, installs
/// signal handlers or touches the process's standard descriptors.
///
/// The functions may run on several threads at once; one Encoder, Decoder or
/// Container is used by one thread at a time. Threads the library starts keep
/// SIGINT, SIGTERM, SIGHUP and SIGPIPE blocked, so the host's thread gets them;
/// a write to a pipe that nobody reads raises SIGPIPE there, as in any
/// program, unless the host ignores it (Python does). Needs C++20.
///
/// Within one major version the interface stays source and binary
/// compatible: a program built against 1.x runs with any later 1.y.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wpxconv/version.h"

namespace wpxconv {

/// The library's version at run time, "major.minor.patch"; the header's is
/// WPXCONV_VERSION_STRING.
std::string_view version();
/// The library's version at run time as major * 10000 + minor * 100 + patch;
/// the header's is WPXCONV_VERSION_NUMBER.
int versionNumber();

/// What went wrong, for a program to act on; Error::what() gives the
/// message for people. The values never change once released: new ones
/// are only ever added.
enum class Errc : int {
    /// A G-code line the format cannot store: "Error occured during processing
    /// file. " followed by "Bad sign in g-code detected.", "Argument has too
    /// big value.", "Too many arguments in g-code line.", "stoi" or "stof";
    /// or "stoi", "stof" (a number out of range) or "map::at" (a command
    /// letter other than G, M, T and D) alone. Error::line() names the line.
    lineNotStorable = 1,
    /// "Error occured during processing file. Comment is too long.": a
    /// comment of more than 65535 bytes. Error::line() names the line.
    commentTooLong = 2,
    /// "Error occured during processing file. Line is too long.": a line of
    /// more than 1 MiB. Error::line() names the line.
    lineTooLong = 3,
    /// The metadata text: "Bad number of arguments for metadata.", "Metadata
    /// file is too long.", or "stoi" or "stof" for a value that is no number.
    badMetadata = 4,
    /// "Specified file doesn't contain WPX file header."
    notAContainer = 5,
    /// "Container file is truncated.": a section runs past the end.
    truncatedContainer = 6,
    /// "Couldn't find bgcode section."
    missingSection = 7,
    /// "Binary G-code data is truncated.": the stream ends inside an entry.
    truncatedStream = 8,
    /// "Binary G-code data is damaged." (an entry or the stream's header that
    /// the encoder never writes), or "map::at" (a command code that names no
    /// command).
    damagedStream = 9,
    /// The gzip member of a compressed section: "Buffer error during gzip
    /// inflation." (cut short) or "General error during gzip inflation."
    damagedMember = 10,
    /// "Container file changed while it was read." (convert() in gcode mode).
    changedWhileRead = 11,
    /// "Couldn't read input file.": a read of the G-code or the metadata
    /// failed; "Couldn't open binary file source.": a preview or the
    /// container could not be opened or read.
    readFailed = 12,
    /// "Couldn't write output file." or "Couldn't save preview to file."
    writeFailed = 13,
    /// A file of a job could not be opened or created: "Couldn't save output
    /// file. Path doesn't exist.", "Couldn't load g-code file. Path doesn't
    /// exist.", "Couldn't load metadata file. Path doesn't exist.", "Metadata
    /// file couldn't be opened", "Couldn't open stream to preview file.", or
    /// it has no name: "Provided empty path for GCode source." and the like.
    openFailed = 14,
    /// "Arguments duplicated. They should be unique.": two paths of a job
    /// name the same file.
    sameFile = 15,
    /// "Cancelled.": the progress callback returned false.
    cancelled = 16,
    /// "Error during gzip compression."
    compressionFailed = 17,
};

/// Every failure of the library.
class Error : public std::runtime_error {
public:
    /// An error of the kind code, whose what() is message, of the 1-based
    /// line line of a text (0 for none).
    Error(Errc code, const std::string& message, std::uint64_t line = 0);
    ~Error() override;

    /// The kind of failure.
    Errc code() const noexcept;
    /// The 1-based line of the G-code text that could not be encoded; 0 for
    /// a failure of no line.
    std::uint64_t line() const noexcept;

private:
    Errc errorCode;
    std::uint64_t failedLine;
};

/// Gets a percentage of a call's work; returns false to cancel the call.
using ProgressFunction = std::function<bool(int percent)>;

/// How a call runs.
struct Settings {
    /// The threads the call may use: 0 for every core the process may run
    /// on (CPU affinity and cgroup quota, read at each call), 1 for the
    /// calling thread alone, n for as many as n of those cores. The bytes
    /// are the same whatever the count.
    unsigned threads = 0;
    /// Called on the calling thread with each percentage of the work, in
    /// order, the last one 100 once the call has done its work (convert()
    /// gets the program's own, which in gcode mode end below 100); returning
    /// false cancels the call, which then throws Error with Errc::cancelled
    /// and ends as a failure at that point ends. An exception the callback
    /// throws comes out of the call unchanged, and ends it the same way.
    ProgressFunction progress;
};

/// The previews of a container: PREVIEW64X48, PREVIEW220X165, PREVIEW640X480
/// and PREVIEW800X600.
inline constexpr std::size_t previewCount = 4;
/// The values of its METADATA record.
inline constexpr std::size_t metadataValueCount = 18;

/// The four previews of a container, smallest (PREVIEW64X48) first.
using PreviewBytes = std::array<std::span<const std::uint8_t>, previewCount>;

/// The BGCode stream `wpxconv -m bgcode` writes for the text gcode. Throws
/// Errc::lineNotStorable, commentTooLong or lineTooLong for the first line
/// that cannot be stored. Reports the percentages `wpxconv -m bgcode`
/// prints while it encodes, then 100.
std::vector<std::uint8_t> encode(std::string_view gcode, const Settings& settings = {});

/// The text `wpxconv -m gcode` writes for a container holding the stream
/// bgcode, one line per entry; "" for an empty stream. Every entry is checked
/// before any text is made, so a bad stream gives an error, never part of
/// the text: Errc::truncatedStream or damagedStream. Reports the
/// percentages `wpxconv -m gcode` prints, then 100.
std::string decode(std::span<const std::uint8_t> bgcode, const Settings& settings = {});

/// The container `wpxconv -m wpx` (with -c when compress) writes for the
/// G-code text gcode, the metadata text metadata (18 values separated by
/// ';') and the previews. Throws Errc::badMetadata before the encoding
/// errors, and compressionFailed. Reports the percentages `wpxconv -m wpx`
/// prints.
std::vector<std::uint8_t> pack(std::string_view gcode, std::string_view metadata, const PreviewBytes& previews,
                               bool compress, const Settings& settings = {});

/// One value of the METADATA record, of its field's type: an integer, a
/// float, or a text without its zero fill.
using MetadataValue = std::variant<std::int32_t, float, std::string>;

/// What a container holds, read by unpack().
class Container {
public:
    ~Container();
    /// Of a moved-from container, every call but an assignment to it
    /// throws std::logic_error.
    Container(Container&&) noexcept;
    /// As the move constructor.
    Container& operator=(Container&&) noexcept;
    /// A copy of all it holds.
    Container(const Container&);
    /// A copy of all it holds.
    Container& operator=(const Container&);

    /// Whether the BGCode section is one gzip member ("BGCODE.GZ").
    bool compressed() const;
    /// The four preview sections' bytes, smallest first; empty for a section
    /// the container does not have.
    const std::array<std::vector<std::uint8_t>, previewCount>& previews() const;
    /// The 18 values of the METADATA record in record order; a field that a
    /// short or missing record does not reach reads as zero, as an empty
    /// value in the metadata text gives.
    const std::array<MetadataValue, metadataValueCount>& metadata() const;

    /// The text `wpxconv -m gcode` writes for the container, checked whole
    /// before it is made: Errc::truncatedStream, damagedStream or
    /// damagedMember for a damaged stream or gzip member. Reports as decode().
    std::string gcode(const Settings& settings = {}) const;

private:
    struct Parts;

    explicit Container(std::unique_ptr<Parts> parts);
    friend Container unpack(std::span<const std::uint8_t> container, const Settings& settings);

    std::unique_ptr<Parts> parts;
};

/// Reads the descriptor table and the sections of container. Throws as
/// `wpxconv -m gcode` does for a file that is not a container
/// (Errc::notAContainer), for a section past the end (truncatedContainer)
/// and for a missing BGCode section (missingSection); the stream itself is
/// decoded, and its errors found, by Container::gcode(). Reports 100 once
/// it is read.
Container unpack(std::span<const std::uint8_t> container, const Settings& settings = {});

/// Receive what a streaming object makes, piece after piece; a piece is only
/// valid during the call. An exception from a sink comes out of the call
/// that fed it.
using BGCodeSink = std::function<void(std::span<const std::uint8_t> piece)>;
/// Receives the text a Decoder makes, as BGCodeSink does the stream.
using TextSink = std::function<void(std::string_view piece)>;

/// encode() for a text that comes in pieces cut anywhere, even inside a
/// line, encoded on the threads of its settings as the program encodes it:
/// the stream goes to the sink, on the calling thread, in pieces of about
/// 1 MiB, master header first, so neither the text nor the stream is ever
/// held whole. Its progress gets 100 once finish() has handed on the whole
/// stream. After finish(), or after an error, the encoder takes nothing
/// more (std::logic_error). What the sink got before an error is not taken
/// back.
class Encoder {
public:
    /// The stream goes to sink; the lines are encoded on the threads of
    /// settings, and its progress gets 100 at the end of finish().
    explicit Encoder(BGCodeSink sink, const Settings& settings = {});
    ~Encoder();
    /// A moved-from encoder may only be destroyed or assigned to; a call
    /// of it throws std::logic_error.
    Encoder(Encoder&&) noexcept;
    /// As the move constructor.
    Encoder& operator=(Encoder&&) noexcept;

    /// The next piece of the text, cut anywhere. Throws the errors of
    /// encode() for a line it completes, and what the sink throws.
    void feed(std::string_view text);
    /// The end of the text: its last line, and the rest of the stream.
    void finish();

private:
    struct State;

    std::unique_ptr<State> state;
};

/// The text of a BGCode stream fed in pieces cut anywhere, even inside an
/// entry, decoded on the calling thread and handed to the sink in pieces of
/// at most 256 KiB. Unlike decode() it cannot check the stream before it
/// makes text: an entry is decoded once it is whole, and a bad one throws
/// when it arrives, once the sink has had the text of every entry before
/// it. finish() hands on the rest of the text, then throws
/// Errc::truncatedStream for a stream that ends inside an entry. Its
/// progress gets 100 once finish() has handed on the whole text. After
/// finish(), or after an error, the decoder takes nothing more
/// (std::logic_error).
class Decoder {
public:
    /// The text goes to sink; its progress gets 100 at the end of finish().
    explicit Decoder(TextSink sink, const Settings& settings = {});
    ~Decoder();
    /// A moved-from decoder may only be destroyed or assigned to; a call
    /// of it throws std::logic_error.
    Decoder(Decoder&&) noexcept;
    /// As the move constructor.
    Decoder& operator=(Decoder&&) noexcept;

    /// The next piece of the stream, cut anywhere. Throws
    /// Errc::damagedStream for an entry it completes that the encoder never
    /// writes, and what the sink throws.
    void feed(std::span<const std::uint8_t> bgcode);
    /// The end of the stream: the rest of the text.
    void finish();

private:
    struct State;

    std::unique_ptr<State> state;
};

/// What a Job does, as the program's -m.
enum class Mode {
    wpx,     ///< a container from G-code, metadata and four previews
    bgcode,  ///< a BGCode file from G-code
    gcode,   ///< G-code from a container, and its biggest preview when asked
};

/// One run of the program: `wpxconv -m MODE [-c] [-e screenshot] output input
/// [metadata] [preview1] ... [preview4]`.
struct Job {
    Mode mode = Mode::bgcode;                        ///< -m
    std::string output;                              ///< the file written
    std::string input;                               ///< the G-code, or the container in gcode mode
    std::string metadata;                            ///< wpx
    std::array<std::string, previewCount> previews;  ///< wpx, smallest first
    bool compress = false;                           ///< wpx
    std::string screenshot;                          ///< gcode: where the biggest preview goes, when not empty
};

/// Runs job as the program does, streaming its files through buffers of a
/// fixed size, and leaves the files as the program leaves them: after a
/// failure the output is empty (wpx, bgcode) or untouched (gcode, until
/// its text is written). The progress gets each percentage the program
/// prints, and a cancel at any of them, the last one included, leaves the
/// files as a failure there leaves them. The warning the program prints for
/// a screenshot in wpx or bgcode mode is left out; the screenshot is
/// ignored as there.
void convert(const Job& job, const Settings& settings = {});

}  // namespace wpxconv
