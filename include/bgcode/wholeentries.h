#pragma once

// The entries of a BGCode stream handed over in pieces cut anywhere, each
// given whole: every walk over a stream in pieces (the check, the cutting
// into jobs, the verifier) meets the entry that a cut splits here alone.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "bgcode/bgcodedecoder.h"
#include "format/bgcoderecords.h"
#include "system/streamcursors.h"

namespace wpxconv::detail {

// An entry that lies whole in its piece is given where it lies; one that a
// cut splits is gathered here from the pieces it spans, and given once the
// last of them completes it. An entry's size is the one its header declares
// (BGCodeDecoder::entrySize), so a damaged header comes with the size it
// claims, never more than maxEntrySize; nothing else is examined. Between
// pieces it holds at most the start of one entry.
class WholeEntries {
public:
    // The stream opens with leadingBytes that are passed over unexamined:
    // its master header, for a walk that does not look at it.
    explicit WholeEntries(std::size_t leadingBytes);

    // Gives take each entry that input completes, in the order of the
    // stream, as a std::span of its bytes that is valid during the call;
    // take returns whether to go on. Input is left past what was taken:
    // used up, the start of an entry it does not complete then kept for the
    // next piece, or where take said to stop. A walk whose take threw is not
    // to be gone on with.
    template <typename Take>
    void walk(ByteInput& input, Take&& take) {
        if (leadingLeft > 0 && !passLeadingBytes(input)) return;
        if (heldSize > 0) {
            const std::span<const std::uint8_t> gathered = completeHeldEntry(input);
            if (gathered.empty() || !take(gathered)) return;
        }
        // The entries lying whole in input, with the cursor in registers
        // whatever take writes.
        const std::uint8_t* next = input.next;
        std::size_t available = input.available;
        bool goOn = true;
        while (goOn && available >= headerRecordSize) {
            const std::size_t size = BGCodeDecoder::entrySize(next);
            if (size > available) break;
            const std::span<const std::uint8_t> entry(next, size);
            next += size;
            available -= size;
            goOn = take(entry);
        }
        input = {next, available};
        if (goOn) holdStartOfEntry(input);
    }

    struct Run {
        std::span<const std::uint8_t> bytes;  // whole entries, one after another
        std::size_t entryCount = 0;
    };
    // The entries walk() would give, several at once: one gathered here,
    // alone, or those lying whole in input one after another, up to the
    // first with which they reach wantedSize bytes. Empty once input is used
    // up as walk() uses it.
    Run nextRun(ByteInput& input, std::size_t wantedSize);

    // The start of the entry that the pieces so far cut short: empty when
    // they ended with a whole entry, or inside the leading bytes.
    std::span<const std::uint8_t> heldStart() const { return {held.get(), heldSize}; }

private:
    // Whether input goes on past the leading bytes.
    bool passLeadingBytes(ByteInput& input);
    // The entry held, once input completes it; empty while it does not, input then used up.
    std::span<const std::uint8_t> completeHeldEntry(ByteInput& input);
    // Keeps what is left of input, less than an entry.
    void holdStartOfEntry(ByteInput& input);

    std::unique_ptr<std::uint8_t[]> held;  // maxEntrySize bytes
    std::size_t heldSize = 0;
    std::size_t leadingLeft;
};

}  // namespace wpxconv::detail
