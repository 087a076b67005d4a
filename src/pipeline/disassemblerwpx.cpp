#include "pipeline/disassemblerwpx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "bgcode/bgcodedecoder.h"
#include "container/containertable.h"
#include "format/bgcoderecords.h"
#include "format/constants.h"
#include "format/messages.h"
#include "format/standardheader.h"
#include "gzip/gzipinflate.h"
#include "system/outputfile.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t gzipLengthFieldSize = 4;  // the last field of a member
constexpr std::size_t previewPieceSize = std::size_t{1} << 20;

using Bytes = std::vector<std::uint8_t>;

void requireInside(std::uint64_t containerSize, const AddressSize& section) {
    if (!sectionInside(containerSize, section)) throw std::runtime_error(Messages::containerTruncated);
}

void reportDisassembling(ProgressHandler& progress, std::uint64_t percent) {
    progress.setProgress(Constants::disassemblingProgressSection, static_cast<float>(percent));
}

// The percentages of the marked lines of a compressed stream, counted while
// it is walked against the length its member's trailer declares, for the
// reports that wait for the end: a count per percentage is all they need,
// however many lines there are.
class PercentTally {
public:
    explicit PercentTally(std::optional<std::uint64_t> expectedLength) : expectedLength(expectedLength) {}

    void add(std::uint64_t streamPosition) {
        if (!expectedLength || streamPosition >= *expectedLength) {
            holdsPercentages = false;  // the expected length cannot be the stream's
            return;
        }
        ++counts[streamPosition * 100 / *expectedLength];
    }

    // Whether the tally holds the percentages of a stream of streamLength bytes.
    bool holdsFor(std::uint64_t streamLength) const {
        return holdsPercentages && expectedLength && *expectedLength == streamLength;
    }

    // The percentages in the order of the lines, which only ever grow, the first skipped of them left out.
    void report(ProgressHandler& progress, std::uint64_t skipped) const {
        for (std::uint64_t percent = 0; percent < counts.size(); ++percent) {
            const std::uint64_t left = std::min(skipped, counts[percent]);
            skipped -= left;
            for (std::uint64_t i = left; i < counts[percent]; ++i) reportDisassembling(progress, percent);
        }
    }

private:
    std::optional<std::uint64_t> expectedLength;
    bool holdsPercentages = true;
    std::array<std::uint64_t, 100> counts{};
};

// The first marked lines of a compressed stream whose reports are 0% before
// its length is known. A byte at the offset of each marked line has been
// read, so the stream is longer than that; a line at a hundredth of it or
// less is then at 0% whatever the length turns out to be. Only the first
// heldLines marked lines are held, so that memory stays fixed: lines of one
// size put the 0% ones among the first 1%, so all of those are held for
// streams of up to about a billion lines.
class LeadingZeros {
public:
    static constexpr std::size_t heldLines = 1024;

    // The next marked line is at streamPosition; returns how many more of
    // the lines before it are now known to be at 0%, the first of them the
    // oldest one not yet known.
    std::uint64_t add(std::uint64_t streamPosition) {
        const std::size_t before = known;
        while (known < offsets.size() && offsets[known] <= streamPosition / 100) ++known;
        if (offsets.size() < heldLines) offsets.push_back(streamPosition);
        return known - before;
    }

private:
    std::vector<std::uint64_t> offsets;  // of the first marked lines, in order
    std::size_t known = 0;               // of them, the first ones known to be at 0%
};

// The length a compressed section's member declares for its stream, when the section can hold a trailer.
std::optional<std::uint64_t> declaredStreamLength(ContainerBytes& container, const AddressSize& section) {
    if (section.second < gzipLengthFieldSize) return std::nullopt;
    std::uint8_t lengthField[gzipLengthFieldSize];
    container.read(section.first + section.second - gzipLengthFieldSize, lengthField, gzipLengthFieldSize);
    return gzipDeclaredLength(lengthField);
}

// The reports of one checking walk, in the order of the marked lines, each
// made as soon as its percentage of the stream's length is certain, and
// never one that could turn out wrong: a report cannot be taken back.
//
// A plain stream's length is its section's size, so each report is made
// when the walk reaches its line. A compressed stream's is only certain when
// its member has ended. The trailer's length field is no proof before then:
// bytes may follow the member, the last four of them taken for the field,
// and it holds the length modulo 2^32; the bytes read up to any line are
// the same in sound containers whose streams go on to different lengths.
// So the reports of a compressed stream are its leading 0% ones while it
// is walked, and the rest when the member has ended: from the tally, when
// the trailer's length was the stream's, and else from a walk over the
// stream again.
class MarkReports {
public:
    MarkReports(ProgressHandler& progress, ContainerBytes& container, const AddressSize& section, bool compressed,
                unsigned threadCount)
        : progress(progress),
          container(container),
          section(section),
          compressed(compressed),
          threadCount(threadCount),
          tally(compressed ? declaredStreamLength(container, section) : std::nullopt) {}

    void lineMarked(std::uint64_t streamPosition) {
        if (!compressed) return report(streamPosition * 100 / section.second);
        tally.add(streamPosition);
        for (std::uint64_t zeros = leadingZeros.add(streamPosition); zeros > 0; --zeros) report(0);
    }

    void walkOver(std::uint64_t streamLength) {
        if (!compressed) return;  // every report is made
        if (tally.holdsFor(streamLength)) return tally.report(progress, reported);
        // Bytes after the member, or a stream of 4 GiB or more: the trailer
        // did not give the length, so the stream is walked again for the
        // reports, those made during the first walk left out.
        SectionStream again(container, section, compressed, SectionStream::MemberChecks::alreadyMade);
        std::uint64_t walkedAgain = 0;
        const auto reportAgain = [&](std::uint64_t position) {
            if (walkedAgain++ >= reported) reportDisassembling(progress, position * 100 / streamLength);
        };
        try {
            checkStream(
                again, reportAgain, [](std::uint64_t) {}, threadCount);
        } catch (const std::exception&) {
            // The first walk's outcome stands; this one only reports.
        }
    }

private:
    void report(std::uint64_t percent) {
        ++reported;
        reportDisassembling(progress, percent);
    }

    ProgressHandler& progress;
    ContainerBytes& container;
    const AddressSize section;
    const bool compressed;
    const unsigned threadCount;
    PercentTally tally;  // of a compressed stream
    LeadingZeros leadingZeros;
    std::uint64_t reported = 0;  // reports made while the stream was walked
};

}  // namespace

DisassemblerWPX::DisassemblerWPX(const LoadingData& loadingData, ProgressHandler& progress, unsigned threadCount)
    : loadingData(loadingData), progress(progress), threadCount(threadCount) {}

std::optional<CheckedContainer> DisassemblerWPX::checkContainer(ContainerBytes& container,
                                                                const std::string& screenshotPath) const {
    const std::optional<ContainerTable> table = readContainerTable(container);
    if (!table) return std::nullopt;
    const AddressSize& section = table->bgcode;
    CheckedContainer checked;
    if (section.first != 0 && section.second != 0) {
        requireInside(container.size(), section);
        checked.section = section;
        checked.compressed = table->compressed;
        checked.stream = checkSection(container, section, table->compressed);
    }

    if (!screenshotPath.empty()) extractScreenshot(container, table->sections, screenshotPath);
    return checked;
}

CheckedStream DisassemblerWPX::checkSection(ContainerBytes& container, const AddressSize& section,
                                            bool compressed) const {
    MarkReports reports(progress, container, section, compressed, threadCount);
    // The CRC-32 is taken beside the inflation rather than in it, so that
    // inflating, what the walk spends the most time on, goes faster.
    SectionStream stream(container, section, compressed, SectionStream::MemberChecks::madeByReader);
    const auto lineMarked = [&](std::uint64_t position) { reports.lineMarked(position); };
    // Up to a bad entry in a sound stream, the reports come before its error.
    const auto walkOver = [&](std::uint64_t streamLength) { reports.walkOver(streamLength); };
    return checkStream(stream, lineMarked, walkOver, threadCount);
}

void DisassemblerWPX::extractScreenshot(ContainerBytes& container, const DescriptorMap& descriptors,
                                        const std::string& screenshotPath) const {
    const auto preview = descriptors.find(Constants::previewScreenshotName);
    if (preview == descriptors.end()) return;
    const AddressSize& section = preview->second;
    requireInside(container.size(), section);  // before the file is created

    // Written as an output is, so that a failure or an interruption leaves
    // it empty rather than partial.
    std::optional<OutputFile> output;
    try {
        output.emplace(screenshotPath);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error(Messages::previewNotOpened);
    }
    // A failed write is reported once the whole preview is due: a read that
    // fails meanwhile is the error the run ends with.
    output->holdWriteErrors();
    Bytes piece(static_cast<std::size_t>(std::min<std::uint64_t>(section.second, previewPieceSize)));
    for (std::uint64_t copied = 0; copied < section.second;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), section.second - copied));
        container.read(section.first + copied, piece.data(), size);
        output->write(piece.data(), size);
        copied += size;
    }
    try {
        output->close();
    } catch (const std::runtime_error&) {
        throw std::runtime_error(Messages::previewNotSaved);
    }
    output->keep();  // a failure of the run after it leaves it written
}

bool DisassemblerWPX::disassemble(LineList& lines, std::string screenshotPath) const {
    ContainerInput input(loadingData.getInputPath());
    const std::optional<CheckedContainer> checked = checkContainer(input, screenshotPath);
    if (!checked) return false;
    appendDecodedText(input, *checked, lines);
    return true;
}

DescriptorMap DisassemblerWPX::getSectionsDescriptors(const Bytes& container) const {
    if (container.size() < descriptorTableEnd) throw std::runtime_error(Messages::containerTruncated);
    return readDescriptorMap(container.data());
}

bool DisassemblerWPX::getIsCompressed(const Bytes& container) const {
    if (container.size() < descriptorTableEnd) throw std::runtime_error(Messages::containerTruncated);
    return namesCompressedBGCode(container.data());
}

AddressSize DisassemblerWPX::getGCodeDescriptorAddressSize(bool compressed, const DescriptorMap& descriptors) const {
    return chosenBGCodeSection(compressed, descriptors);
}

Bytes DisassemblerWPX::decompressData(const Bytes& container, const AddressSize& section) const {
    requireInside(container.size(), section);
    return gzipInflate(container.data() + section.first, section.second);
}

void DisassemblerWPX::interpretLine(const Bytes& data, std::uint64_t& position, std::uint64_t end,
                                    TextBuffer& line) const {
    // Every length below is a claim of the file, checked against what remains.
    if (end > data.size() || position > end || end - position < headerRecordSize) {
        throw std::runtime_error(Messages::bgcodeTruncated);
    }
    const std::uint8_t* const entry = data.data() + position;
    const std::size_t entrySize = BGCodeDecoder::entrySize(entry);
    if (end - position < entrySize) throw std::runtime_error(Messages::bgcodeTruncated);
    char* const start = line.reserveTail(BGCodeDecoder::maxLineText(entry));
    line.commit(static_cast<std::size_t>(BGCodeDecoder::writeLine(entry, start) - start));
    position += entrySize;
}

void DisassemblerWPX::interpretBinaryGCode(const Bytes& container, AddressSize& section, LineList& lines) const {
    MemoryBytes bytes(container);
    requireInside(bytes.size(), section);
    appendDecodedText(bytes, {section, false, checkSection(bytes, section, false)}, lines);
    // Where the walk ended: past the stream's 16-byte header, which it takes even from a shorter section.
    section.first += std::max<std::uint64_t>(section.second, bgCodeMasterHeaderSize);
}

void DisassemblerWPX::interpretBinaryCompressedGCode(const Bytes& container, AddressSize& section,
                                                     LineList& lines) const {
    MemoryBytes bytes(container);
    requireInside(bytes.size(), section);
    const std::uint64_t streamLength =
        appendDecodedText(bytes, {section, true, checkSection(bytes, section, true)}, lines);
    section = {streamLength, streamLength};
}

std::uint64_t appendDecodedText(ContainerBytes& container, const CheckedContainer& checked, LineList& lines) {
    // The member is checked again: its text is to be the one checked.
    SectionStream stream(container, checked.section, checked.compressed);
    {
        DecodedText text(stream, checked.stream);
        for (DecodedText::Piece piece = text.next(); !piece.text.empty(); piece = text.next()) {
            lines.appendText(piece.text);
        }
        lines.addLines(text.lineCount());
    }
    return stream.length();  // read once the text's reader is done with the stream
}

}  // namespace wpxconv::detail
