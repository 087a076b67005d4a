#include "check/bgcodeverifier.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iomanip>
#include <span>
#include <sstream>
#include <stdexcept>

#include "container/containertable.h"
#include "container/sectionstream.h"
#include "format/bgcoderecords.h"
#include "format/constants.h"
#include "format/entrychecks.h"
#include "format/messages.h"
#include "format/standardheader.h"

namespace wpxconv::detail {

namespace {

using Bytes = std::vector<std::uint8_t>;

// What is read from a BGCode file, or inflated from a section, at a time.
constexpr std::size_t pieceSize = std::size_t{1} << 20;

// The value is printed unmasked, so callers pass a nibble that is already separated from its byte.
std::string hexNibble(unsigned value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

void writeSummary(std::ostream& report, const BGCodeVerifier::StreamSummary& summary) {
    report << summary.entries << " entries (" << summary.comments << " comments, " << summary.commands << " commands)";
}

bool writeVerdict(std::ostream& report, const std::string& name, const std::optional<BGCodeVerifier::Damage>& damage) {
    if (damage) {
        report << name << ": damaged at byte " << damage->offset << ": " << damage->what << '\n';
        return false;
    }
    report << name << ": checksums match\n";
    return true;
}

}  // namespace

// Entries start after the master header; until it is whole only the header is checked.
BGCodeStreamCheck::BGCodeStreamCheck(std::uint64_t offsetBase)
    : offsetBase(offsetBase), checkedLength(bgCodeMasterHeaderSize) {}

// Pieces may be cut anywhere, even inside the master header or an entry, but must come in stream
// order without gaps.
void BGCodeStreamCheck::add(const std::uint8_t* piece, std::size_t size) {
    // Counted before the damage test, so the stream length stays right for the report even when
    // the checking has stopped.
    addedLength += size;
    if (summary.damage) return;
    ByteInput input{piece, size};
    // The header's share of the piece is skipped before entries are walked. If the first piece has
    // 20 bytes, 16 are matched here and 4 go on to the walk; a piece that ends inside the header
    // leaves nothing for it.
    input.skip(addMasterHeader(piece, size));
    if (summary.damage) return;
    // An entry comes with the size its header claims; the header is checked
    // before anything else of it, so a damaged one is reported as such.
    entries.walk(input, [&](std::span<const std::uint8_t> entry) {
        // A size of 0 means damage has been recorded, and returning false ends the walk.
        // checkEntry relies on the header having passed here.
        if (checkedEntrySize(entry.data()) == 0) return false;
        checkEntry(entry.data(), entry.size());
        return !summary.damage;
    });
}

std::size_t BGCodeStreamCheck::addMasterHeader(const std::uint8_t* data, std::size_t size) {
    const std::size_t used = masterHeader.take(data, size);
    if (masterHeader.differs()) recordDamage(masterHeader.matched(), "the stream header is not BGCODE, version 1");
    return used;
}

std::size_t BGCodeStreamCheck::checkedEntrySize(const std::uint8_t* stored) {
    const HeaderFields header = readHeader(stored);
    switch (headerFault(stored)) {
        case EntryFault::headerKind:
            recordDamage(checkedLength,
                         "record kind " + std::to_string(header.kind) + " where an entry header belongs");
            return 0;
        case EntryFault::reservedBit:
            recordDamage(checkedLength, "the reserved bit of an entry header is set");
            return 0;
        case EntryFault::commentArguments:
            recordDamage(checkedLength,
                         "a comment entry with an argument count of " + std::to_string(header.argumentCount));
            return 0;
        default:
            break;
    }
    if (header.code != commentCode && Constants::signMap.count(header.code) == 0) {
        recordDamage(checkedLength, "unknown command code " + std::to_string(header.code));
        return 0;
    }
    return entrySizeOf(header);
}

void BGCodeStreamCheck::checkEntry(const std::uint8_t* entry, std::size_t entrySize) {
    const EntryFinding finding = findEntryFault(entry, entrySize);
    const std::uint64_t where = checkedLength + finding.offset;
    switch (finding.fault) {
        case EntryFault::argumentKind:
            recordDamage(where, "record kind " + std::to_string(readArgument(entry + finding.offset).kind) +
                                    " where an argument belongs");
            return;
        case EntryFault::argumentLetter:
            recordDamage(where, "argument letter index " +
                                    std::to_string(readArgument(entry + finding.offset).letter - 'A') + " is past Z");
            return;
        case EntryFault::checksum:
            recordDamage(where, "the checksum nibble is " + hexNibble(readHeader(entry).checksumNibble) +
                                    ", the entry sums to " + hexNibble(expectedChecksumNibble(entry, entrySize)));
            return;
        case EntryFault::lineFeed:
            recordDamage(where, "a comment byte reads back as a line feed");
            return;
        default:  // the header's faults were found before its size was taken
            break;
    }
    ++summary.entries;
    ++(readHeader(entry).code == commentCode ? summary.comments : summary.commands);
    checkedLength += entrySize;
}

// Takes an offset within the stream and adds offsetBase. It would overwrite earlier damage, so
// callers stop checking once they have called it.
void BGCodeStreamCheck::recordDamage(std::uint64_t streamOffset, std::string what) {
    summary.damage = BGCodeVerifier::Damage{offsetBase + streamOffset, std::move(what)};
}

const BGCodeVerifier::StreamSummary& BGCodeStreamCheck::finish() {
    if (summary.damage) return summary;
    const std::span<const std::uint8_t> cut = entries.heldStart();
    if (!masterHeader.complete()) {
        recordDamage(masterHeader.matched(), "the stream ends inside its 16-byte header");
    } else if (!cut.empty() && cut.size() < headerRecordSize) {
        recordDamage(checkedLength, "an entry header is cut short");
    } else if (!cut.empty()) {
        // Its header is checked first, as for an entry that is whole.
        if (const std::size_t entrySize = checkedEntrySize(cut.data()); entrySize != 0) {
            recordDamage(checkedLength, "the entry needs " + std::to_string(entrySize) + " bytes, " +
                                            std::to_string(cut.size()) + " remain");
        }
    }
    return summary;
}

BGCodeVerifier::StreamSummary BGCodeVerifier::verifyStream(const std::uint8_t* stream, std::size_t size,
                                                           std::uint64_t offsetBase) const {
    BGCodeStreamCheck check(offsetBase);
    check.add(stream, size);
    return check.finish();
}

bool BGCodeVerifier::reportStreamFile(std::istream& file, const std::string& name, std::ostream& report) const {
    BGCodeStreamCheck check(0);
    std::vector<char> piece(pieceSize);
    do {
        file.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        // The last read usually comes up short and puts the stream in a failed state, so its bytes
        // are added before the loop tests that state; otherwise the tail of the file would be
        // lost.
        check.add(reinterpret_cast<const std::uint8_t*>(piece.data()), static_cast<std::size_t>(file.gcount()));
    } while (file);
    // Has to come before finish, which would otherwise report a failed read as a stream that is
    // cut short.
    if (file.bad()) throw std::runtime_error(Messages::inputNotRead);  // not the end of the stream
    const StreamSummary& summary = check.finish();
    report << name << ": BGCode stream of " << check.streamLength() << " bytes: ";
    writeSummary(report, summary);
    report << '\n';
    return writeVerdict(report, name, summary.damage);
}

bool BGCodeVerifier::reportContainer(const Bytes& file, const std::string& name, std::ostream& report) const {
    MemoryBytes bytes(file);
    return reportContainer(bytes, name, report);
}

bool BGCodeVerifier::reportContainer(ContainerBytes& file, const std::string& name, std::ostream& report) const {
    const std::uint64_t fileSize = file.size();
    report << name << ": WPX container of " << fileSize << " bytes\n";
    // Only the table is ever held; the sections are read from the file in pieces.
    Bytes table(static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, descriptorTableEnd)));
    file.read(0, table.data(), table.size());
    // Tested before the length, so a short file of some other kind is called that, not a truncated
    // container.
    if (!startsWithMasterHeaderWPX(table.data(), table.size())) {
        return writeVerdict(report, name, Damage{0, "the file does not start with the WPX container header"});
    }
    if (fileSize < descriptorTableEnd) {
        return writeVerdict(report, name, Damage{fileSize, "the file ends inside the descriptor table (208 bytes)"});
    }
    // The length test above guarantees a full table here; for a shorter file the buffer holds
    // fewer bytes.
    const DescriptorMap descriptors = readDescriptorMap(table.data());
    for (std::size_t i = 0; i < sectionsNumber; ++i) {
        const DescriptorFields descriptor = readDescriptor(table.data(), i);
        report << "  " << std::left << std::setw(16) << descriptor.name << " at " << descriptor.offset << ", "
               << descriptor.size << " bytes\n";
        // Sections are listed up to the first one that leaves the file, and the damage points at
        // that descriptor's offset field. Reading the chosen section later relies on this loop
        // having finished.
        if (!sectionInside(fileSize, {descriptor.offset, descriptor.size})) {
            return writeVerdict(
                report, name,
                Damage{descriptorPosition(i) + offsetof(SectionDescriptor, offset),
                       "descriptor " + std::to_string(i) + " (" + descriptor.name + ") runs past the end of the file"});
        }
    }

    bool compressed = false;
    AddressSize section;
    try {
        // Both calls depend on what the table says, so an exception from either is reported at the
        // start of the table.
        compressed = namesCompressedBGCode(table.data());
        section = chosenBGCodeSection(compressed, descriptors);
    } catch (const std::exception& error) {
        return writeVerdict(report, name, Damage{descriptorTableOffset, error.what()});
    }
    const std::string& sectionName =
        compressed ? Constants::bgCodeSectionNameCompressed : Constants::bgCodeSectionNameNormal;
    // Treated as undamaged; a check that was given no bytes would report a missing header.
    if (section.second == 0) {
        report << name << ": " << sectionName << " is empty\n";
        return writeVerdict(report, name, std::nullopt);
    }

    // A compressed stream is verified while it is inflated; inflation goes on
    // to the member's end after damage in the stream, since damage to the
    // member itself is reported first and the inflated length belongs to the
    // report.
    BGCodeStreamCheck check(compressed ? 0 : section.first);
    try {
        SectionStream stream(file, section, compressed);
        Bytes piece(pieceSize);
        while (const std::size_t got = stream.read(piece.data(), piece.size())) check.add(piece.data(), got);
    } catch (const std::runtime_error& error) {
        // Without compression there is no member to blame, so the error goes to the caller instead
        // of becoming a verdict on the container.
        if (!compressed) throw;
        return writeVerdict(report, name, Damage{section.first, sectionName + ": " + error.what()});
    }
    StreamSummary summary = check.finish();
    std::string where = sectionName;
    if (compressed) {
        where += ", inflated to " + std::to_string(check.streamLength()) + " bytes";
        // The offset counts inflated bytes here, and the prefix tells the reader so. summary is a
        // copy because finish returns a const reference.
        if (summary.damage)
            summary.damage->what = "in the inflated " + sectionName + " section: " + summary.damage->what;
    }
    report << name << ": " << where << ": ";
    writeSummary(report, summary);
    report << '\n';
    return writeVerdict(report, name, summary.damage);
}

}  // namespace wpxconv::detail
