/*
 * Checks a BGCode stream entry by entry and reports either that it is intact or where its first
 * damage lies. verifyStream works on a stream held wholly in memory and stops at the first fault;
 * the two report functions choose the bytes it gets and print its summary. A bare stream file is
 * passed on as it is. For a container the descriptor table is checked first, then the chosen
 * section is passed on, inflated beforehand if it is compressed. Offsets in a report count from
 * the start of the file, except for damage found in an inflated stream, which is counted in
 * inflated bytes.
 */
#include "bgcodeverifier.h"

#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "bgcoderecords.h"
#include "constants.h"
#include "disassemblerwpx.h"
#include "fletcher16.h"
#include "standardheader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps only the low four bits, so a caller may pass a whole header byte: 0x2A prints as 0xa.
std::string hexNibble(unsigned value) {
    std::ostringstream text;
    text << "0x" << std::hex << (value & 0x0F);
    return text.str();
}

// The checksum nibble an entry should carry, computed as the encoders compute it.
unsigned expectedNibble(const std::uint8_t* entry, std::size_t entrySize, bool comment) {
    // The nibble sits in byte 0, which the sum of a comment leaves out, so no cleared copy is
    // needed. Comments must also leave here because their length, up to 65535, has nothing to do
    // with the size of the buffer below.
    if (comment) return fletcher16(entry + 1, entrySize - 1) & 0x0F;
    // The argument count is a 4-bit field, so this buffer has to hold a header and up to 15
    // arguments. The copy keeps the caller's stream unchanged.
    std::uint8_t copy[maxCommandEntrySize];
    std::memcpy(copy, entry, entrySize);
    copy[0] &= 0xF0;  // the sum is taken with the nibble still 0
    return fletcher16(copy, entrySize - 1) & 0x0F;
}

void writeSummary(std::ostream& report, const BGCodeVerifier::StreamSummary& summary) {
    report << summary.entries << " entries (" << summary.comments << " comments, " << summary.commands << " commands)";
}

// Returns true for an undamaged stream, so the report functions can hand the result straight on as
// their own.
bool writeVerdict(std::ostream& report, const std::string& name, const std::optional<BGCodeVerifier::Damage>& damage) {
    if (damage) {
        report << name << ": damaged at byte " << damage->offset << ": " << damage->what << '\n';
        return false;
    }
    report << name << ": intact\n";
    return true;
}

}  // namespace

// offsetBase only shifts the reported offset: pass the section's place in the file to get file
// positions, or 0 to count from the start of the stream.
BGCodeVerifier::StreamSummary BGCodeVerifier::verifyStream(const std::uint8_t* stream, std::size_t size,
                                                           std::uint64_t offsetBase) const {
    StreamSummary summary;
    // Returns a copy of the summary, so the entries counted before the damage are still reported
    // with it.
    const auto damaged = [&](std::size_t at, std::string what) {
        summary.damage = Damage{offsetBase + at, std::move(what)};
        return summary;
    };

    // The expected header is all zeros apart from the signature and the version byte. Every byte
    // is compared, so a nonzero byte elsewhere in the header is damage too.
    std::uint8_t header[bgCodeMasterHeaderSize] = {};
    std::memcpy(header, Constants::bgCodeHeaderSignature.data(), Constants::bgCodeHeaderSignature.size());
    header[Constants::bgCodeHeaderSignature.size() + 1] = bgCodeVersion;
    for (std::size_t i = 0; i < bgCodeMasterHeaderSize; ++i) {
        // Tested byte by byte rather than once up front, so a short stream that already differs is
        // reported at the differing byte, and one that merely ends is reported at its length.
        if (i >= size) return damaged(i, "the stream ends inside its 16-byte header");
        if (stream[i] != header[i]) return damaged(i, "the stream header is not BGCODE, version 1");
    }

    std::size_t position = bgCodeMasterHeaderSize;
    while (position < size) {
        const std::size_t remaining = size - position;
        // The fields below are read straight from the entry's first four bytes, so this test has
        // to come before them.
        if (remaining < headerRecordSize) return damaged(position, "an entry header is cut short");
        const std::uint8_t* const entry = stream + position;
        // The top three bits of a record's first byte give its kind; in an entry header the next
        // bit is reserved and the low four hold the checksum nibble.
        if ((entry[0] >> 5) != headerCodeID) {
            return damaged(position, "record kind " + std::to_string(entry[0] >> 5) + " where an entry header belongs");
        }
        if ((entry[0] & 0x10) != 0) return damaged(position, "the reserved bit of an entry header is set");
        const unsigned code = entry[1] & 0x0F;
        const unsigned argumentCount = entry[1] >> 4;
        // Big-endian: bytes 0x01 0x2C give 300. For a comment this is the number of bytes after
        // the header; for a command it plays no part in the size.
        const std::size_t number = std::size_t{entry[2]} << 8 | entry[3];
        const bool comment = code == commentCode;
        if (comment && argumentCount != 0) {
            return damaged(position, "a comment entry with an argument count of " + std::to_string(argumentCount));
        }
        if (!comment && Constants::signMap.count(static_cast<std::uint8_t>(code)) == 0) {
            return damaged(position, "unknown command code " + std::to_string(code));
        }
        const std::size_t entrySize = headerRecordSize + (comment ? number : argumentCount * dataRecordSize);
        // The argument loop and the checksum read the entry to its end, so neither may run before
        // this test.
        if (remaining < entrySize) {
            return damaged(position, "the entry needs " + std::to_string(entrySize) + " bytes, " +
                                         std::to_string(remaining) + " remain");
        }
        for (unsigned k = 0; !comment && k < argumentCount; ++k) {
            const std::size_t at = position + headerRecordSize + k * dataRecordSize;
            if ((stream[at] >> 5) != dataCodeID) {
                return damaged(at, "record kind " + std::to_string(stream[at] >> 5) + " where an argument belongs");
            }
            // Five bits can hold 0 to 31, but the letters A to Z take only 0 to 25, so 26 to 31
            // are refused.
            if ((stream[at] & 0x1F) > 'Z' - 'A') {
                return damaged(at, "argument letter index " + std::to_string(stream[at] & 0x1F) + " is past Z");
            }
        }
        // The sum is compared last, so an entry with a malformed field gets the more telling
        // message instead of a mere checksum mismatch.
        const unsigned expected = expectedNibble(entry, entrySize, comment);
        if ((entry[0] & 0x0F) != expected) {
            return damaged(position, "the checksum nibble is " + hexNibble(entry[0]) + ", the entry sums to " +
                                         hexNibble(expected));
        }
        ++summary.entries;
        ++(comment ? summary.comments : summary.commands);
        // entrySize includes the header even when nothing follows it, so the loop moves on with
        // each entry.
        position += entrySize;
    }
    return summary;
}

bool BGCodeVerifier::reportStreamFile(const Bytes& file, const std::string& name, std::ostream& report) const {
    const StreamSummary summary = verifyStream(file.data(), file.size(), 0);
    report << name << ": BGCode stream of " << file.size() << " bytes: ";
    writeSummary(report, summary);
    report << '\n';
    return writeVerdict(report, name, summary.damage);
}

bool BGCodeVerifier::reportContainer(const Bytes& file, const std::string& name, std::ostream& report) const {
    report << name << ": WPX container of " << file.size() << " bytes\n";
    // The descriptors are read at fixed places in the table, so it has to be complete before any
    // of them is touched.
    if (file.size() < descriptorTableEnd) {
        return writeVerdict(report, name, Damage{file.size(), "the file ends inside the descriptor table (208 bytes)"});
    }
    // The reader needs a progress handler; this one writes to a string that is dropped, so nothing
    // of it mixes with the report.
    std::ostringstream noProgress;
    ProgressHandler progress(noProgress);
    const DisassemblerWPX reader(LoadingData("", "", "", "", "", ""), progress);

    const DescriptorMap descriptors = reader.getSectionsDescriptors(file);
    for (std::size_t i = 0; i < sectionsNumber; ++i) {
        const DescriptorFields descriptor = readDescriptor(file.data(), i);
        report << "  " << std::left << std::setw(16) << descriptor.name << " at " << descriptor.offset << ", "
               << descriptor.size << " bytes\n";
        // Comparing with the space left avoids adding two fields from the file, a sum that could
        // wrap. With a file of 1000 bytes, offset 900 and size 200, 200 is more than the 100 left
        // and is refused. The first test keeps the subtraction from going below zero.
        if (descriptor.offset > file.size() || descriptor.size > file.size() - descriptor.offset) {
            return writeVerdict(
                report, name,
                Damage{descriptorTableOffset + i * descriptorSize + descriptorNameSize,
                       "descriptor " + std::to_string(i) + " (" + descriptor.name + ") runs past the end of the file"});
        }
    }

    bool compressed = false;
    try {
        compressed = reader.getIsCompressed(file);
    } catch (const std::exception& error) {
        return writeVerdict(report, name, Damage{descriptorTableOffset, error.what()});
    }
    const std::string& sectionName =
        compressed ? Constants::bgCodeSectionNameCompressed : Constants::bgCodeSectionNameNormal;
    const AddressSize section = reader.getGCodeDescriptorAddressSize(compressed, descriptors);
    // An empty section counts as intact. Passed to verifyStream, it would be reported as ending
    // inside its header.
    if (section.second == 0) {
        report << name << ": " << sectionName << " is empty\n";
        return writeVerdict(report, name, std::nullopt);
    }

    StreamSummary summary;
    std::string where = sectionName;
    if (compressed) {
        Bytes stream;
        try {
            stream = reader.decompressData(file, section);
        } catch (const std::exception& error) {
            // When inflation fails there is no stream to give an offset in, so the damage is
            // placed at the section's start in the file.
            return writeVerdict(report, name, Damage{section.first, sectionName + ": " + error.what()});
        }
        summary = verifyStream(stream.data(), stream.size(), 0);
        where += ", inflated to " + std::to_string(stream.size()) + " bytes";
        if (summary.damage)
            summary.damage->what = "in the inflated " + sectionName + " section: " + summary.damage->what;
    } else {
        // The section is read in place, and its file offset as the base makes the damage a file
        // position. The descriptor loop above has already turned away sections that run past the
        // end.
        summary = verifyStream(file.data() + section.first, section.second, section.first);
    }
    report << name << ": " << where << ": ";
    writeSummary(report, summary);
    report << '\n';
    return writeVerdict(report, name, summary.damage);
}
