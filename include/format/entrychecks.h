#pragma once

// What every stream the encoders write holds, checked on its stored bytes
// before a reader trusts them: the master header, and in every entry the
// bits the encoders fix.
//
// An entry's header record has the header kind and the reserved bit 0; a
// comment has an argument count of 0 and no byte that reads back as a line
// feed (a line feed ends the comment's line, so the encoders never store
// one, and a reader that printed it would make a line of it); every
// argument record has the argument kind and a letter from 'A' to 'Z'; and
// the checksum nibble is the one the encoders compute. The command code is
// not among them: a reader gives a code of 4 to 14 an error of its own.
//
// The nibble holds 4 bits of a byte sum, so it misses changes that keep the
// sum, and bytes it does not cover: a command entry's last byte, and the
// nibble's own byte in a comment. An entry that passes is no proof that it
// is the one written.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/bgcoderecords.h"
#include "format/fletcher16.h"

namespace wpxconv::detail {

// Where an entry breaks the rules, the first fault in the order they are
// listed: its header, then each argument in turn, then the sum, then the
// comment's bytes.
enum class EntryFault {
    none,
    headerKind,        // the header record's kind is not headerCodeID
    reservedBit,       // the header's reserved bit is set
    commentArguments,  // a comment with an argument count
    argumentKind,      // an argument record's kind is not dataCodeID
    argumentLetter,    // an argument's letter index is past 'Z'
    checksum,          // the nibble is not the one the entry sums to
    lineFeed,          // a comment byte reads back as a line feed
};

struct EntryFinding {
    EntryFault fault = EntryFault::none;
    std::size_t offset = 0;  // of the record or the byte at fault, from the start of the entry
};

// The comment byte that a line feed would be stored as.
inline constexpr std::uint8_t storedLineFeed = storedCommentByte('\n');

// The fault of an entry's header record alone, for a walk that must not
// trust the size a header declares before it is known to be one: its kind,
// its reserved bit and a comment's argument count.
EntryFault headerFault(const std::uint8_t* header);

// The first fault of the whole entry stored at entry, of the size its
// header declares.
EntryFinding findEntryFault(const std::uint8_t* entry, std::size_t size);

namespace entryCheckDetail {

// The sum of the size bytes at bytes, at least 4 of them, modulo 255: all a
// nibble needs, and cheap, since the check runs over every byte of a
// stream. 256 is 1 modulo 255, so every byte counts the same wherever it
// lies in a word, a word read whole is its bytes' sum modulo 255, and a
// carry out of 64 bits is worth 1. Nothing outside the bytes is read.
inline std::uint64_t sumModulo255(const std::uint8_t* bytes, std::size_t size) {
    std::uint64_t sum = 0;
    const auto add = [&sum](std::uint64_t word) {
        sum += word;
        sum += sum < word;  // the carry, back in at the bottom
    };
    // The bytes from offset to the end, read as the top of a word of
    // word's size that ends with them: the bytes below it were counted before.
    const auto addTail = [&](std::size_t offset, auto word) {
        const std::size_t countedBytes = sizeof word - (size - offset);
        std::memcpy(&word, bytes + size - sizeof word, sizeof word);
        const std::uint64_t wide = word;
        const unsigned countedBits = 8 * static_cast<unsigned>(countedBytes);
        const unsigned keptBits = 8 * static_cast<unsigned>(size - offset);  // fewer than 64
        add(std::endian::native == std::endian::little ? wide >> countedBits
                                                       : wide & ((std::uint64_t{1} << keptBits) - 1));
    };
    if (size < 8) {
        std::uint32_t first;
        std::memcpy(&first, bytes, sizeof first);
        add(first);
        if (size > 4) addTail(4, std::uint32_t{});
        return sum % 255;
    }
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        add(word);
    }
    if (at < size) addTail(at, std::uint64_t{});
    return sum % 255;
}

// The checksum nibble of each byte sum below 3 * 255.
inline constexpr auto nibblesOfSums = [] {
    std::array<std::uint8_t, 3 * 255> nibbles{};
    for (std::size_t sum = 0; sum < nibbles.size(); ++sum) nibbles[sum] = checksumNibbleOf(fletcher16LowByteOfSum(sum));
    return nibbles;
}();

inline bool holdsStoredLineFeed(const std::uint8_t* bytes, std::size_t size) {
    return std::memchr(bytes, storedLineFeed, size) != nullptr;
}

}  // namespace entryCheckDetail

// The checksum nibble the encoders give the entry stored at entry, of size
// bytes, computed from its stored bytes. A comment's sum covers all of it
// but byte 0, the nibble's own byte; a command's covers all of it but its
// last byte, with the nibble taken as 0.
inline std::uint8_t expectedChecksumNibble(const std::uint8_t* entry, std::size_t size) {
    using namespace recordBits;
    const std::uint64_t wholeSum = entryCheckDetail::sumModulo255(entry, size);
    // What is left out is taken off modulo 255 too, which keeps the covered
    // sum under 3 * 255: small enough to look its nibble up.
    const bool comment = (entry[1] & codeMask) == commentCode;
    const std::uint64_t coveredSum =
        comment ? wholeSum + 255 - entry[0] : wholeSum + 2 * 255 - entry[size - 1] - (entry[0] & nibbleMask);
    return entryCheckDetail::nibblesOfSums[coveredSum];
}

// isSoundEntry for a comment entry whose header kind and reserved bit passed.
bool isSoundComment(const std::uint8_t* entry, std::size_t size);

// Whether the whole entry stored at entry, of the size its header declares,
// has no fault: what findEntryFault tells, quicker.
inline bool isSoundEntry(const std::uint8_t* entry, std::size_t size) {
    using namespace recordBits;
    constexpr std::uint8_t headerKindBits = headerCodeID << kindShift;  // and the reserved bit 0
    constexpr std::uint8_t upperBits = static_cast<std::uint8_t>(~nibbleMask);
    if ((entry[0] & upperBits) != headerKindBits) return false;
    // Comments are few and long: their check is out of line, so the commands' needs no registers saved.
    if ((entry[1] & codeMask) == commentCode) return isSoundComment(entry, size);
    // An argument's first byte holds its kind and letter: 'A' to 'Z' make 26 values from the kind's.
    constexpr std::uint8_t argumentKindBits = dataCodeID << kindShift;
    for (std::size_t at = headerRecordSize; at < size; at += dataRecordSize) {
        if (static_cast<std::uint8_t>(entry[at] - argumentKindBits) > 'Z' - 'A') return false;
    }
    return (entry[0] & nibbleMask) == expectedChecksumNibble(entry, size);
}

// Matches the first bytes of a stream, handed over in pieces, against the
// master header the encoders write.
class MasterHeaderMatch {
public:
    // Takes the bytes of the master header that follow those taken before,
    // up to size of them, and returns how many it took: fewer when one
    // differs, which is then the next byte.
    std::size_t take(const std::uint8_t* bytes, std::size_t size);

    // Bytes matched so far.
    std::size_t matched() const { return matchedCount; }
    bool complete() const { return matchedCount == bgCodeMasterHeaderSize; }
    // Whether a byte differs: the one at offset matched() of the stream.
    bool differs() const { return differing; }

private:
    std::size_t matchedCount = 0;
    bool differing = false;
};

}  // namespace wpxconv::detail
