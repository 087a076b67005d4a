#include "bgcode/wholeentries.h"

#include <algorithm>
#include <cstring>

#include "system/uninitialisedarray.h"

namespace wpxconv::detail {

WholeEntries::WholeEntries(std::size_t leadingBytes)
    : held(uninitialisedArray<std::uint8_t>(maxEntrySize)), leadingLeft(leadingBytes) {}

bool WholeEntries::passLeadingBytes(ByteInput& input) {
    const std::size_t passed = std::min(leadingLeft, input.available);
    input.skip(passed);
    leadingLeft -= passed;
    return leadingLeft == 0;
}

std::span<const std::uint8_t> WholeEntries::completeHeldEntry(ByteInput& input) {
    const auto take = [&](std::size_t wantedHeld) {
        const std::size_t taken = std::min(wantedHeld - heldSize, input.available);
        if (taken == 0) return;
        std::memcpy(held.get() + heldSize, input.next, taken);
        heldSize += taken;
        input.skip(taken);
    };
    // The header first, for the size.
    if (heldSize < headerRecordSize) take(headerRecordSize);
    // An empty span means more input is needed; the bytes gathered so far stay held.
    if (heldSize < headerRecordSize) return {};
    const std::size_t size = BGCodeDecoder::entrySize(held.get());
    take(size);
    if (heldSize < size) return {};
    // The returned span still points into the buffer, so it must be used before more is gathered.
    heldSize = 0;
    return {held.get(), size};
}

// Overwrites the buffer from its start, so nothing may be held and the rest of the input must be
// shorter than an entry.
void WholeEntries::holdStartOfEntry(ByteInput& input) {
    if (input.available == 0) return;
    std::memcpy(held.get(), input.next, input.available);
    heldSize = input.available;
    input.skip(input.available);
}

WholeEntries::Run WholeEntries::nextRun(ByteInput& input, std::size_t wantedSize) {
    const std::uint8_t* start = nullptr;
    std::size_t size = 0;
    std::size_t count = 0;
    // A gathered entry can only come first: input completes it before any of those that lie in it.
    walk(input, [&](std::span<const std::uint8_t> entry) {
        if (count == 0) start = entry.data();
        size += entry.size();
        ++count;
        // A gathered entry stands alone, as the next ones lie in other memory. Otherwise, with 100
        // bytes wanted and entries of 40, the run stops at three, or 120 bytes.
        return start != held.get() && size < wantedSize;
    });
    return {{start, size}, count};
}

}  // namespace wpxconv::detail
