#pragma once

// BGCode entries back to G-code lines: the mirror of the entry encoders,
// reading the header and argument records of bgcoderecords.h field by field.
//
// A command entry gives its letter (G, M, T, D for codes 0 to 3), its number
// in decimal, then " " and the argument's letter and value ("%f") for each
// argument in stored order. A comment entry gives ";" and its stored bytes
// shifted back up. No line is made of bytes that break the rules of
// entrychecks.h: those are refused as damaged.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/bgcoderecords.h"
#include "format/entrychecks.h"
#include "system/streamcursors.h"
#include "text/numberformatting.h"

namespace wpxconv::detail {

// The longest line text of one entry, its line feed included: ";" and a
// comment of 65535 characters. No command line comes near it.
inline constexpr std::size_t maxLineLength = 1 + maxCommentLength + 1;
inline constexpr std::size_t maxEntrySize = headerRecordSize + maxCommentLength;

// Decodes the entries of one BGCode stream fed in pieces of any size, an
// entry split between pieces included; tests feed the stream cut anywhere
// and compare with the uncut run. It holds at most one entry between pieces.
class BGCodeDecoder {
public:
    BGCodeDecoder();

    // Takes bytes from input: first the stream's 16-byte master header, then
    // whole entries, writing each line and a line feed to output. Stops when
    // input is used up, when lineLimit lines are decoded in all, or when
    // output has less room than the next line may need, so room of
    // maxLineLength always lets it go on. Throws std::runtime_error "Binary
    // G-code data is damaged." for a master header other than the one the
    // encoders write, as soon as a byte of it differs, and for an entry with
    // a fault (entrychecks.h), as soon as its header shows one or else once
    // it is whole; then std::out_of_range "map::at" for a command code of 4
    // to 14. A walk that threw is not to be gone on with.
    void decode(ByteInput& input, TextRoom& output, std::uint64_t lineLimit);
    // The same walk without the text: every entry checked and counted.
    void check(ByteInput& input, std::uint64_t lineLimit);
    // For the end of the stream: throws std::runtime_error "Binary G-code
    // data is truncated." when it ended inside its master header or an
    // entry; a stream of no bytes at all is none.
    void finish() const;

    // Lines decoded or checked so far.
    std::uint64_t lineCount() const { return lines; }
    // Offset in the stream of the next line: the master header and every
    // whole entry taken so far.
    std::uint64_t streamPosition() const { return position; }
    // Whether a whole entry is held back, taken but not yet decoded for want
    // of room; decode() then goes on with it even without input.
    bool holdsWholeEntry() const { return heldSize != 0 && heldSize == heldEntrySize; }

    // One entry whole in memory. entrySize needs the 4-byte header at header
    // and gives the size the entry declares; writeLine needs all of the
    // entry, writes its line without a line feed and returns the end; it
    // never writes more than maxLineText says. Throws as decode() does.
    static std::size_t entrySize(const std::uint8_t* header);
    static std::size_t maxLineText(const std::uint8_t* header);
    static char* writeLine(const std::uint8_t* entry, char* out);
    // Throws as decode() does for the whole entry at entry, of the size
    // entrySize gives, and writes nothing: all that a walk without the text
    // checks.
    static void checkEntry(const std::uint8_t* entry, std::size_t size) {
        const std::uint8_t code = entry[1] & recordBits::codeMask;
        const bool hasLetter = code < commandCodeCount || code == commentCode;
        if (!isSoundEntry(entry, size) || !hasLetter) [[unlikely]] refuseEntry(entry, size);
    }

private:
    // Throws what checkEntry() throws for an entry it refuses.
    [[noreturn]] static void refuseEntry(const std::uint8_t* entry, std::size_t size);

    template <bool withText>
    void walk(ByteInput& input, TextRoom* output, std::uint64_t lineLimit);
    void takeMasterHeader(ByteInput& input);
    // Copies what the held entry still lacks; true once it is whole.
    bool completeHeldEntry(ByteInput& input);

    std::vector<std::uint8_t> held;  // an entry that started in an earlier piece
    std::size_t heldSize = 0;        // bytes of it held
    std::size_t heldEntrySize = 0;   // its whole size; 0 while its header is incomplete
    MasterHeaderMatch masterHeader;
    std::uint64_t lines = 0;
    std::uint64_t position = 0;
};

}  // namespace wpxconv::detail
