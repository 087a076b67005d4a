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
#include "pipeline/assemblerwpx.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/progresshandler.h"
#include "pipeline/streamdecoding.h"
#include "system/bytesink.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

static_assert(wpxconv::metadataValueCount == static_cast<std::size_t>(detail::metadataValueCount));

namespace {

using Bytes = std::vector<std::uint8_t>;

// A text in memory read through an input stream, without a copy. Nothing is
// ever written through the get area: a put-back of another character fails.
class TextView final : public std::streambuf {
public:
    explicit TextView(std::string_view text) {
        char* const start = const_cast<char*>(text.data());
        setg(start, start, start + text.size());
    }
};

// The text of a BGCode stream stored as section, plain or one gzip member:
// the whole stream is checked first, as the program checks it before it
// opens the output, then decoded.
std::string decodeSection(std::span<const std::uint8_t> section, bool compressed) {
    // A section of size 0 holds no stream, as a container reader sees it.
    if (section.empty()) return {};
    MemoryBytes bytes(section.data(), section.size());
    const AddressSize whole{0, section.size()};
    CheckedStream checked;
    {
        SectionStream stream(bytes, whole, compressed, SectionStream::MemberChecks::madeByReader);
        checked = checkStream(
            stream, [](std::uint64_t) {}, [](std::uint64_t) {});
    }
    SectionStream stream(bytes, whole, compressed, SectionStream::MemberChecks::alreadyMade);
    DecodedText text(stream, checked);
    std::string gcode;
    for (DecodedText::Piece piece = text.next(); !piece.text.empty(); piece = text.next()) gcode.append(piece.text);
    return gcode;
}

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

std::string_view version() { return WPXCONV_VERSION; }

std::vector<std::uint8_t> encode(std::string_view gcode) {
    TextView text(gcode);
    std::istream textStream(&text);
    ProgressHandler unreported([](int) {});  // reported to nobody
    Bytes stream;
    BGCodeAssembler(unreported).processData(textStream, stream);
    return stream;
}

std::string decode(std::span<const std::uint8_t> bgcode) { return decodeSection(bgcode, false); }

std::vector<std::uint8_t> pack(std::string_view gcode, std::string_view metadata, const PreviewBytes& previews,
                               bool compress) {
    ContainerContent content;
    TextView metadataText(metadata);
    std::istream metadataStream(&metadataText);
    MetaDataLoader(detail::metadataValueCount).loadMetaData(metadataStream, content.metadata);
    for (std::size_t i = 0; i < previewCount; ++i) content.previews[i] = BinaryFileSource(previews[i]);

    TextView gcodeText(gcode);
    std::istream gcodeStream(&gcodeText);
    ProgressHandler unreported([](int) {});  // reported to nobody
    MemorySink container;
    AssemblerWPX(unreported).writeContainer(content, gcodeStream, container, compress);
    return container.takeBytes();
}

Container unpack(std::span<const std::uint8_t> container) {
    MemoryBytes bytes(container.data(), container.size());
    const std::optional<ContainerTable> table = readContainerTable(bytes);
    if (!table) throw std::invalid_argument(Messages::notAContainer);

    // Every size the table declares is checked against the container's own.
    const auto bytesOf = [&](const AddressSize& section) {
        if (!sectionInside(container.size(), section)) throw std::runtime_error(Messages::containerTruncated);
        return container.subspan(section.first, section.second);
    };
    const auto namedSection = [&](const std::string& name) {
        const auto found = table->sections.find(name);
        return found == table->sections.end() ? std::span<const std::uint8_t>() : bytesOf(found->second);
    };

    Container unpacked;
    unpacked.compressedSection = table->compressed;
    // The names of a plain container: only the BGCode section's differs in a compressed one.
    const std::vector<std::string>& names = Constants::sectionNamesNormal;
    unpacked.metadataValues = readMetadata(namedSection(names[0]));
    for (std::size_t i = 0; i < previewCount; ++i) {
        const std::span<const std::uint8_t> preview = namedSection(names[1 + i]);
        unpacked.previewSections[i].assign(preview.begin(), preview.end());
    }
    // As in the program, a BGCode section at offset 0 or of size 0 holds no stream.
    if (table->bgcode.first != 0 && table->bgcode.second != 0) {
        const std::span<const std::uint8_t> section = bytesOf(table->bgcode);
        unpacked.bgcodeSection.assign(section.begin(), section.end());
    }
    return unpacked;
}

std::string Container::gcode() const { return decodeSection(bgcodeSection, compressedSection); }

}  // namespace wpxconv
