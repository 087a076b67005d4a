#include "library/conversions.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <optional>
#include <stdexcept>
#include <streambuf>

#include "container/containertable.h"
#include "container/metadataloader.h"
#include "container/metadatarecord.h"
#include "container/sectionstream.h"
#include "format/constants.h"
#include "format/endianess.h"
#include "format/messages.h"
#include "library/librarycall.h"
#include "pipeline/assemblerwpx.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/disassemblerwpx.h"
#include "pipeline/fileconversions.h"
#include "pipeline/progresshandler.h"
#include "pipeline/streamdecoding.h"
#include "system/bytesink.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

static_assert(wpxconv::metadataValueCount == static_cast<std::size_t>(detail::metadataValueCount));

namespace {

using Bytes = std::vector<std::uint8_t>;

// A text in memory read through an input stream, without a copy; it can
// seek, so its size is known as a file's is. Nothing is ever written through
// the get area: a put-back of another character fails.
class TextView final : public std::streambuf {
public:
    explicit TextView(std::string_view text) {
        char* const start = const_cast<char*>(text.data());
        setg(start, start, start + text.size());
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        const off_type base = direction == std::ios_base::beg   ? 0
                              : direction == std::ios_base::cur ? gptr() - eback()
                                                                : egptr() - eback();
        return seekpos(pos_type(base + offset), std::ios_base::in);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode) override {
        const off_type offset = position;
        if (offset < 0 || offset > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + offset, egptr());
        return position;
    }
};

// The decoded text, gathered whole.
class TextSink final : public ByteSink {
public:
    void write(const void* data, std::size_t byteCount) override {
        text.append(static_cast<const char*>(data), byteCount);
    }
    void writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) override {
        text.replace(offset, byteCount, static_cast<const char*>(data), byteCount);
    }
    bool seekable() const override { return true; }

    std::string text;
};

// The values of a METADATA record, read back by the table the loader writes it by.
std::array<MetadataValue, wpxconv::metadataValueCount> readMetadata(std::span<const std::uint8_t> stored) {
    // The record starts as zeros before its values fill it: what a short one lacks reads as zero.
    std::array<std::uint8_t, metadataRecordSize> record{};
    std::copy_n(stored.begin(), std::min(stored.size(), record.size()), record.begin());

    std::array<MetadataValue, wpxconv::metadataValueCount> values;
    for (std::size_t i = 0; i < metadataFields.size(); ++i) {
        const std::uint8_t* const field = record.data() + metadataFields[i].offset;
        std::uint32_t storedBits = 0;
        std::memcpy(&storedBits, field, sizeof storedBits);
        switch (metadataFields[i].type) {
            case MetadataFieldType::integer:
                values[i] = static_cast<std::int32_t>(bigEndianQuad(storedBits));
                break;
            case MetadataFieldType::floating:
                values[i] = floatFromBigEndianBits(storedBits);
                break;
            case MetadataFieldType::text: {
                // The zero fill only: a zero byte inside the value stays.
                std::size_t length = metadataTextSize;
                while (length > 0 && field[length - 1] == 0) --length;
                values[i] = std::string(reinterpret_cast<const char*>(field), length);
                break;
            }
        }
    }
    return values;
}

}  // namespace

namespace detail {

void encodeText(std::istream& gcode, const StreamSink& stream, LibraryCall& call) {
    // The reports of `wpxconv -m bgcode` while it encodes.
    call.progress().addProgressRecipe(Constants::processingProgressSection, 0, 80);
    call.progress().addProgressRecipe(Constants::savingProgressSection, 80, 100);
    BGCodeAssembler(call.progress(), call.threadCount()).processData(gcode, stream);
}

void packJob(std::istream& gcode, std::istream& metadata, const PreviewBytes& previews, bool compress,
             ByteSink& container, LibraryCall& call) {
    // The reports of `wpxconv -m wpx`, made at the same steps.
    ProgressHandler& progress = call.progress();
    AssemblerWPX assembler(progress, call.threadCount());
    assembler.prepareProgressHandler(compress);
    ContainerContent content;
    for (std::size_t i = 0; i < previewCount; ++i) content.previews[i] = BinaryFileSource(previews[i]);
    progress.setProgress(Constants::generalProgressSection, 25);
    MetaDataLoader(detail::metadataValueCount).loadMetaData(metadata, content.metadata);
    progress.setProgress(Constants::generalProgressSection, 50);
    progress.setProgress(Constants::generalProgressSection, 75);
    assembler.writeContainer(content, gcode, container, compress);
}

ContainerParts readContainerParts(ContainerBytes& container) {
    const std::optional<ContainerTable> table = readContainerTable(container);
    if (!table) throw std::invalid_argument(Messages::notAContainer);

    // Every size the table declares is checked against the container's own.
    const auto checkedPlace = [&](const AddressSize& section) {
        if (!sectionInside(container.size(), section)) throw std::runtime_error(Messages::containerTruncated);
        return section;
    };
    const auto namedSection = [&](const std::string& name) {
        const auto found = table->sections.find(name);
        return found == table->sections.end() ? AddressSize() : checkedPlace(found->second);
    };

    ContainerParts parts;
    parts.compressed = table->compressed;
    // The names of a plain container: only the BGCode section's differs in a compressed one.
    const std::vector<std::string>& names = Constants::sectionNamesNormal;
    const AddressSize metadata = namedSection(names[0]);
    // All of the record that the section holds: a longer section's rest is no value.
    std::vector<std::uint8_t> record(
        static_cast<std::size_t>(std::min<std::uint64_t>(metadata.second, metadataRecordSize)));
    container.read(metadata.first, record.data(), record.size());
    parts.metadata = readMetadata(record);
    for (std::size_t i = 0; i < previewCount; ++i) parts.previews[i] = namedSection(names[1 + i]);
    // As in the program, a BGCode section at offset 0 or of size 0 holds no stream.
    if (table->bgcode.first != 0 && table->bgcode.second != 0) parts.bgcode = checkedPlace(table->bgcode);
    return parts;
}

void decodeSection(ContainerBytes& container, const AddressSize& section, bool compressed, ByteSink& text,
                   LibraryCall& call) {
    // A section of size 0 holds no stream, as a container reader sees it.
    if (section.second == 0) return;
    ProgressHandler& progress = call.progress();
    progress.addProgressRecipe(Constants::disassemblingProgressSection, 0, 80);
    progress.addProgressRecipe(Constants::savingProgressSection, 80, 100);
    const CheckedStream checked = DisassemblerWPX(LoadingData("", "", "", "", "", ""), progress, call.threadCount())
                                      .checkSection(container, section, compressed);
    SectionStream stream(container, section, compressed, SectionStream::MemberChecks::alreadyMade);
    DecodedText decoded(stream, workersFor(call.threadCount()), checked);
    writeDecodedText(decoded, checked.lineCount, text, progress);
}

}  // namespace detail

namespace {

// The text of a BGCode stream held whole.
std::string decodedText(std::span<const std::uint8_t> section, bool compressed, LibraryCall& call) {
    MemoryBytes bytes(section.data(), section.size());
    TextSink text;
    decodeSection(bytes, {0, section.size()}, compressed, text, call);
    return std::move(text.text);
}

// What a container holds; throws std::logic_error once it is moved from.
template <typename Parts>
const Parts& held(const std::unique_ptr<Parts>& parts) {
    if (!parts) throw std::logic_error("The container was moved from.");
    return *parts;
}

}  // namespace

struct Container::Parts {
    bool compressed = false;
    std::array<std::vector<std::uint8_t>, previewCount> previews;
    std::array<MetadataValue, wpxconv::metadataValueCount> metadata;
    std::vector<std::uint8_t> bgcodeSection;  // as stored; empty when there is no stream to decode
};

std::string_view version() { return WPXCONV_VERSION_STRING; }

int versionNumber() { return WPXCONV_VERSION_NUMBER; }

std::vector<std::uint8_t> encode(std::string_view gcode, const Settings& settings) {
    LibraryCall call(settings);
    return call.run([&] {
        TextView text(gcode);
        std::istream textStream(&text);
        Bytes stream;
        encodeText(
            textStream,
            [&](const std::uint8_t* piece, std::size_t size) { stream.insert(stream.end(), piece, piece + size); },
            call);
        return stream;
    });
}

std::string decode(std::span<const std::uint8_t> bgcode, const Settings& settings) {
    LibraryCall call(settings);
    return call.run([&] { return decodedText(bgcode, false, call); });
}

std::vector<std::uint8_t> pack(std::string_view gcode, std::string_view metadata, const PreviewBytes& previews,
                               bool compress, const Settings& settings) {
    LibraryCall call(settings);
    return call.run([&] {
        TextView metadataText(metadata);
        std::istream metadataStream(&metadataText);
        TextView gcodeText(gcode);
        std::istream gcodeStream(&gcodeText);
        MemorySink container;
        packJob(gcodeStream, metadataStream, previews, compress, container, call);
        return container.takeBytes();
    });
}

Container::Container(std::unique_ptr<Parts> parts) : parts(std::move(parts)) {}
Container::~Container() = default;
Container::Container(Container&&) noexcept = default;
Container& Container::operator=(Container&&) noexcept = default;
Container::Container(const Container& other) : parts(std::make_unique<Parts>(held(other.parts))) {}
Container& Container::operator=(const Container& other) {
    if (this != &other) parts = std::make_unique<Parts>(held(other.parts));
    return *this;
}

bool Container::compressed() const { return held(parts).compressed; }

const std::array<std::vector<std::uint8_t>, previewCount>& Container::previews() const { return held(parts).previews; }

const std::array<MetadataValue, wpxconv::metadataValueCount>& Container::metadata() const {
    return held(parts).metadata;
}

std::string Container::gcode(const Settings& settings) const {
    const auto& container = held(parts);
    LibraryCall call(settings);
    return call.run([&] { return decodedText(container.bgcodeSection, container.compressed, call); });
}

Container unpack(std::span<const std::uint8_t> container, const Settings& settings) {
    LibraryCall call(settings);
    return call.run([&] {
        MemoryBytes bytes(container.data(), container.size());
        const ContainerParts parts = readContainerParts(bytes);
        const auto bytesOf = [&](const AddressSize& section) {
            const std::span<const std::uint8_t> held = container.subspan(section.first, section.second);
            return std::vector<std::uint8_t>(held.begin(), held.end());
        };
        auto unpacked = std::make_unique<Container::Parts>();
        unpacked->compressed = parts.compressed;
        unpacked->metadata = parts.metadata;
        for (std::size_t i = 0; i < previewCount; ++i) unpacked->previews[i] = bytesOf(parts.previews[i]);
        unpacked->bgcodeSection = bytesOf(parts.bgcode);
        return Container(std::move(unpacked));
    });
}

}  // namespace wpxconv
