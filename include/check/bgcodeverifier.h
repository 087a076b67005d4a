#pragma once

// What wpxcheck finds in a BGCode stream or a container, entry by entry.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bgcode/wholeentries.h"
#include "container/sectionstream.h"
#include "format/entrychecks.h"

namespace wpxconv::detail {

// Checks BGCode streams and containers as the decoder does (entrychecks.h),
// naming the first fault and where it is: every record kind, code and
// letter, every entry's checksum nibble, the comments' bytes, every
// descriptor against the file's size, and a compressed section's gzip
// member. A nibble holds 4 bits of a byte sum, so checksums that match are
// no proof that an entry is whole.
class BGCodeVerifier {
public:
    struct Damage {
        std::uint64_t offset;  // where the damage is, in the file (or the inflated section)
        std::string what;
    };

    struct StreamSummary {
        std::uint64_t entries = 0;
        std::uint64_t comments = 0;
        std::uint64_t commands = 0;
        std::optional<Damage> damage;  // the first one; the walk stops there
    };

    // Walks a whole BGCode stream, master header first. Offsets in the
    // summary are counted from offsetBase.
    StreamSummary verifyStream(const std::uint8_t* stream, std::size_t size, std::uint64_t offsetBase) const;

    // Write the report of a BGCode file, read from file to its end piece by
    // piece, or of a whole container, and return whether every check passed.
    // A container's compressed section is verified while it is inflated, so
    // neither needs memory in proportion to its stream. A read of file that
    // fails other than at its end throws std::runtime_error "Couldn't read
    // input file.".
    bool reportStreamFile(std::istream& file, const std::string& name, std::ostream& report) const;
    bool reportContainer(const std::vector<std::uint8_t>& file, const std::string& name, std::ostream& report) const;
    // The same for a container read where its pieces are needed: only its
    // table is held. Throws what reading the file throws.
    bool reportContainer(ContainerBytes& file, const std::string& name, std::ostream& report) const;
};

// Verifies a BGCode stream handed over in pieces of any size, with the same
// summary as BGCodeVerifier::verifyStream gives for the stream whole. Between
// pieces it holds at most one entry (4 + 65535 bytes for the longest
// comment), so its memory does not grow with the stream.
class BGCodeStreamCheck {
public:
    // Offsets in the summary are counted from offsetBase.
    explicit BGCodeStreamCheck(std::uint64_t offsetBase);

    // Verifies the entries that piece completes. Once damage is found, later
    // pieces are only counted.
    void add(const std::uint8_t* piece, std::size_t size);
    // Ends the stream: an entry or master header left incomplete is damage.
    const BGCodeVerifier::StreamSummary& finish();
    // Bytes added so far.
    std::uint64_t streamLength() const { return addedLength; }

private:
    // Returns how many bytes of data it took.
    std::size_t addMasterHeader(const std::uint8_t* data, std::size_t size);

    // The size the 4-byte entry header announces; on damage it is recorded and 0 returned.
    std::size_t checkedEntrySize(const std::uint8_t* stored);
    // Checks the rest of an entry whose header passed, and counts it.
    void checkEntry(const std::uint8_t* entry, std::size_t entrySize);
    void recordDamage(std::uint64_t streamOffset, std::string what);

    std::uint64_t offsetBase;
    std::uint64_t addedLength = 0;
    MasterHeaderMatch masterHeader;
    std::uint64_t checkedLength;  // stream offset where the next entry starts
    WholeEntries entries{0};      // after the master header, which is checked before
    BGCodeVerifier::StreamSummary summary;
};

}  // namespace wpxconv::detail
