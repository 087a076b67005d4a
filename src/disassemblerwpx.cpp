/*
 * Turns a container back into lines of G-code and, on request, saves one of its preview images.
 * disassemble() loads the whole file, checks the master header, finds the G-code section through
 * the descriptor table and sends it down one of two paths: plain records are decoded in place, a
 * compressed section is inflated and walked entry by entry. Both append one line per entry to the
 * caller's LineList and report progress. Offsets and sizes come from the file, so a section is
 * checked against the container before its bytes are touched.
 */
#include "disassemblerwpx.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "bgcoderecords.h"
#include "binaryfile.h"
#include "constants.h"
#include "endianess.h"
#include "gzipinflate.h"
#include "inflatedstreamwalk.h"
#include "inputfile.h"
#include "messages.h"
#include "numberformatting.h"
#include "standardheader.h"

namespace {

constexpr std::uint64_t linesPerProgressReport = 10000;
// No stored byte decodes to more than ten characters (a 5-byte argument to
// at most 49), so this much room per byte of a stream is never outgrown;
// for a compressed section, the room also allows for what inflation adds.
constexpr std::uint64_t textPerStreamByte = 10;
// Together with the factor above, a compressed section reserves 80 characters for each of its
// bytes.
constexpr std::uint64_t inflationAllowance = 8;
constexpr std::uint8_t commentByteOffset = 0x20;
constexpr std::size_t bgCodeNamePrefixLength = 8;  // the compression test looks at this much of a name

using Bytes = std::vector<std::uint8_t>;

// Whether [offset, offset + size) lies inside data, computed without overflow.
bool sectionInside(const Bytes& data, const AddressSize& section) {
    // The first test keeps the subtraction from wrapping. With 100 bytes of data, a section at 90
    // of size 20 fails because 20 exceeds the 10 that remain; adding offset and size instead could
    // overflow to a small number and pass.
    return section.first <= data.size() && section.second <= data.size() - section.first;
}

void requireInside(const Bytes& data, const AddressSize& section) {
    if (!sectionInside(data, section)) throw std::runtime_error(Messages::containerTruncated);
}

// The letter of a command code; codes without one fail as the map lookup does ("map::at").
char commandLetter(std::uint8_t code) {
    // Built on the first call and then reused; a zero entry marks a code without a letter. Masking
    // the code with 0x0F keeps the index within the 16 entries.
    static const std::array<char, 16> letters = [] {
        std::array<char, 16> table{};
        for (const auto& [tableCode, letter] : Constants::signMap) table[tableCode] = letter;
        return table;
    }();
    const char letter = letters[code & 0x0F];
    // For a code that the map lacks, at() throws std::out_of_range.
    return letter != '\0' ? letter : Constants::signMap.at(code);
}

}  // namespace

DisassemblerWPX::DisassemblerWPX(const LoadingData& loadingData, ProgressHandler& progress)
    : loadingData(loadingData), progress(progress) {}

// Returns false only when the master header is missing or different; damage found after that is
// thrown. Lines decoded before a throw may already be in the list.
bool DisassemblerWPX::disassemble(LineList& lines, std::string screenshotPath) const {
    Bytes container;
    {
        // The inner block closes the file and drops the loader as soon as the bytes are moved out.
        std::ifstream input = openInputFile(loadingData.getInputPath(), std::ios::binary);
        BinaryFile file;
        file.loadFile(input);
        container = file.takeData();
    }

    std::uint8_t expectedHeader[masterHeaderSize];
    prepareMasterHeaderWPX(expectedHeader);
    if (container.size() < masterHeaderSize || std::memcmp(container.data(), expectedHeader, masterHeaderSize) != 0) {
        return false;
    }

    const DescriptorMap descriptors = getSectionsDescriptors(container);
    const bool compressed = getIsCompressed(container);
    // A copy, because the interpreting methods below change the section they are given.
    AddressSize section = getGCodeDescriptorAddressSize(compressed, descriptors);
    // A zero offset or size stands for an empty job: no lines are added, yet the result is still
    // true.
    if (section.first != 0 && section.second != 0) {
        requireInside(container, section);
        if (compressed) {
            interpretBinaryCompressedGCode(container, section, lines);
        } else {
            interpretBinaryGCode(container, section, lines);
        }
    }

    // Comes last, so a G-code section that fails to decode leaves no image file behind.
    if (!screenshotPath.empty()) extractScreenshot(container, descriptors, screenshotPath);
    return true;
}

void DisassemblerWPX::extractScreenshot(const Bytes& container, const DescriptorMap& descriptors,
                                        const std::string& screenshotPath) const {
    const auto preview = descriptors.find(Constants::previewScreenshotName);
    // A container without this preview is no error; no file is created.
    if (preview == descriptors.end()) return;
    const AddressSize& section = preview->second;
    requireInside(container, section);  // before the file is created

    std::ofstream output(screenshotPath, std::ios::binary | std::ios::trunc);
    if (!output.good()) throw std::runtime_error(Messages::previewNotOpened);
    output.write(reinterpret_cast<const char*>(container.data() + section.first),
                 static_cast<std::streamsize>(section.second));
    // Closing flushes what is still buffered, so a write that fails only then, as on a full disk,
    // shows up in the check below.
    output.close();
    if (!output.good()) throw std::runtime_error(Messages::previewNotSaved);
}

DescriptorMap DisassemblerWPX::getSectionsDescriptors(const Bytes& container) const {
    // readDescriptor gets no length, so the full table has to be there before the loop.
    if (container.size() < descriptorTableEnd) throw std::runtime_error(Messages::containerTruncated);
    DescriptorMap descriptors;
    for (std::size_t i = 0; i < Constants::sectionNamesNormal.size(); ++i) {
        DescriptorFields descriptor = readDescriptor(container.data(), i);
        descriptors[std::move(descriptor.name)] = {descriptor.offset, descriptor.size};
    }
    return descriptors;
}

bool DisassemblerWPX::getIsCompressed(const Bytes& container) const {
    if (container.size() < descriptorTableEnd) throw std::runtime_error(Messages::containerTruncated);
    // A zero-filled name field: "BGCODE" and two zero bytes.
    char plainPrefix[bgCodeNamePrefixLength] = {};
    std::memcpy(plainPrefix, Constants::bgCodeSectionNameNormal.data(), Constants::bgCodeSectionNameNormal.size());
    const char* const compressedPrefix = Constants::bgCodeSectionNameCompressed.data();

    // Names are compared in table order and the first match of either kind settles the answer.
    for (std::size_t i = 0; i < Constants::sectionNamesNormal.size(); ++i) {
        const auto* nameField = container.data() + descriptorTableOffset + i * descriptorSize;
        if (std::memcmp(nameField, plainPrefix, bgCodeNamePrefixLength) == 0) return false;
        if (std::memcmp(nameField, compressedPrefix, bgCodeNamePrefixLength) == 0) return true;
    }
    throw std::runtime_error(Messages::bgcodeSectionMissing);
}

AddressSize DisassemblerWPX::getGCodeDescriptorAddressSize(bool compressed, const DescriptorMap& descriptors) const {
    const std::string& key = compressed ? Constants::bgCodeSectionNameCompressed : Constants::bgCodeSectionNameNormal;
    const auto found = descriptors.find(key);
    // A damaged name can pass the compression test and still name nothing: that is no empty job.
    if (found == descriptors.end()) throw std::runtime_error(Messages::bgcodeSectionMissing);
    return found->second;
}

Bytes DisassemblerWPX::decompressData(const Bytes& container, const AddressSize& section) const {
    // Must come before the pointer into the container is formed below.
    requireInside(container, section);
    return gzipInflate(container.data() + section.first, section.second);
}

// Decodes the one record at position into line and moves position past it. The header holds code
// and argument count in its second byte and a big-endian number in the next two: 0x21 0x01 0x2C is
// code 1 with two arguments and the number 300. On a throw, position stays at the start of the
// record.
void DisassemblerWPX::interpretLine(const Bytes& data, std::uint64_t& position, std::uint64_t end,
                                    TextBuffer& line) const {
    // Every length below is a claim of the file, checked against what remains.
    if (end > data.size() || position > end || end - position < headerRecordSize) {
        throw std::runtime_error(Messages::bgcodeTruncated);
    }
    const std::uint8_t* const header = data.data() + position;
    const std::uint8_t code = header[1] & 0x0F;                                             // code
    const std::uint8_t argumentCount = header[1] >> 4;                                      // argument count
    const std::uint16_t number = static_cast<std::uint16_t>((header[2] << 8) | header[3]);  // number or length
    // For a comment the number is its length in bytes and the argument count plays no part. For a
    // command it is printed after the letter, and the body size follows from the argument count.
    const std::uint64_t bodySize = code == commentCode ? number : std::uint64_t{argumentCount} * dataRecordSize;
    // The check at the top guarantees a whole header, so this subtraction cannot wrap.
    if (end - position - headerRecordSize < bodySize) throw std::runtime_error(Messages::bgcodeTruncated);
    const std::uint8_t* const body = header + headerRecordSize;

    if (code == commentCode) {
        char* out = line.reserveTail(1 + std::size_t{number});
        *out++ = ';';
        // Comment characters are stored 0x20 lower than their character code: 0x28 becomes 'H' and
        // 0x00 a space.
        for (std::uint16_t i = 0; i < number; ++i) out[i] = static_cast<char>(body[i] + commentByteOffset);
        line.commit(1 + std::size_t{number});
    } else {
        // Reserves the longest text possible: one letter, the number, then a space, a letter and a
        // value for each argument. Only what was really written is committed at the end.
        char* const start = line.reserveTail(1 + maxDecimalLength + argumentCount * (2 + maxFixed6Length));
        char* out = start;
        *out++ = commandLetter(code);
        out = writeDecimal(out, number);
        for (std::uint8_t k = 0; k < argumentCount; ++k) {
            // The low five bits of the first byte count from 'A', so 0 gives 'A' and 23 gives 'X';
            // the upper three are ignored. The value follows in the next four bytes.
            const std::uint8_t* const argument = body + k * dataRecordSize;
            *out++ = ' ';
            *out++ = static_cast<char>('A' + (argument[0] & 0x1F));  // letter
            // The value sits at an arbitrary address, so it is copied out instead of being read
            // through a cast pointer.
            std::uint32_t storedValue;
            std::memcpy(&storedValue, argument + 1, sizeof storedValue);  // value
            out = writeFixed6(out, floatFromBigEndianBits(storedValue));
        }
        line.commit(static_cast<std::size_t>(out - start));
    }
    position += headerRecordSize + bodySize;
}

void DisassemblerWPX::interpretBinaryGCode(const Bytes& container, AddressSize& section, LineList& lines) const {
    requireInside(container, section);
    const std::uint64_t offset = section.first;
    const std::uint64_t size = section.second;
    const std::uint64_t end = offset + size;
    // The section's own offset serves as the cursor, so the caller finds it moved to the end of
    // the stream afterwards.
    std::uint64_t& position = section.first;
    position = offset + bgCodeMasterHeaderSize;  // the stream's own header is not examined

    // Reserving the upper bound once keeps the text from being moved while lines are added.
    lines.reserveText(lines.text().size() + textPerStreamByte * size);
    // interpretLine refuses a record that crosses end, so a complete stream stops exactly there. A
    // section shorter than its master header starts beyond end and gives no lines.
    for (std::uint64_t lineCount = 0; position < end; ++lineCount) {
        if (lineCount % linesPerProgressReport == 0) {
            // Integer division drops the fraction: 555 bytes into a section of 2000 reports 27.
            const std::uint64_t percent = (position - offset) * 100 / size;
            progress.setProgress(Constants::disassemblingProgressSection, static_cast<float>(percent));
        }
        lines.appendLine([&](TextBuffer& line) { interpretLine(container, position, end, line); });
    }
}

void DisassemblerWPX::interpretBinaryCompressedGCode(const Bytes& container, AddressSize& section,
                                                     LineList& lines) const {
    requireInside(container, section);
    InflatedStreamWalk walk(container.data() + section.first, section.second);
    lines.reserveText(lines.text().size() + textPerStreamByte * inflationAllowance * section.second);
    // A percentage needs the inflated length, which is known only at the end, so positions are
    // collected now and reported afterwards.
    std::vector<std::uint64_t> reportPositions;  // where the walk stood at every 10000th line
    try {
        for (std::uint64_t lineCount = 0; walk.hasEntry(); ++lineCount) {
            if (lineCount % linesPerProgressReport == 0) reportPositions.push_back(walk.streamPosition());
            lines.appendLine([&](TextBuffer& line) { walk.decodeEntry(*this, line); });
        }
    } catch (const std::exception&) {
        // The whole member is inflated before any entry counts, so damage
        // anywhere in it is reported first; otherwise the entry's error stands.
        walk.inflateToEnd();
        // Reached only if the rest inflated without error; progress is then reported up to the
        // failing entry before its error goes on.
        reportProgress(reportPositions, walk.streamLength());
        throw;
    }
    reportProgress(reportPositions, walk.streamLength());
    // Unlike in the plain case, these two values refer to the inflated stream, not to the
    // container.
    section = {walk.streamPosition(), walk.streamLength()};
}

void DisassemblerWPX::reportProgress(const std::vector<std::uint64_t>& positions, std::uint64_t streamLength) const {
    for (const std::uint64_t position : positions) {
        progress.setProgress(Constants::disassemblingProgressSection,
                             static_cast<float>(position * 100 / streamLength));
    }
}
