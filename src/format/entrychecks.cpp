#include "format/entrychecks.h"

#include <algorithm>
#include <vector>

namespace wpxconv::detail {

EntryFault headerFault(const std::uint8_t* header) {
    const HeaderFields fields = readHeader(header);
    if (fields.kind != headerCodeID) return EntryFault::headerKind;
    if (fields.reserved != 0) return EntryFault::reservedBit;
    if (fields.code == commentCode && fields.argumentCount != 0) return EntryFault::commentArguments;
    return EntryFault::none;
}

bool isSoundComment(const std::uint8_t* entry, std::size_t size) {
    if (entry[1] != commentCode) return false;  // an argument count
    const std::uint8_t* const text = entry + headerRecordSize;
    if (entryCheckDetail::holdsStoredLineFeed(text, size - headerRecordSize)) return false;
    return (entry[0] & recordBits::nibbleMask) == expectedChecksumNibble(entry, size);
}

EntryFinding findEntryFault(const std::uint8_t* entry, std::size_t size) {
    if (const EntryFault fault = headerFault(entry); fault != EntryFault::none) return {fault, 0};
    const HeaderFields header = readHeader(entry);
    const bool comment = header.code == commentCode;
    for (std::size_t at = headerRecordSize; !comment && at < size; at += dataRecordSize) {
        const ArgumentFields argument = readArgument(entry + at);
        if (argument.kind != dataCodeID) return {EntryFault::argumentKind, at};
        if (argument.letter > 'Z') return {EntryFault::argumentLetter, at};
    }
    if (header.checksumNibble != expectedChecksumNibble(entry, size)) return {EntryFault::checksum, 0};
    if (comment) {
        const std::uint8_t* const end = entry + size;
        const std::uint8_t* const lineFeed = std::find(entry + headerRecordSize, end, storedLineFeed);
        if (lineFeed != end) return {EntryFault::lineFeed, static_cast<std::size_t>(lineFeed - entry)};
    }
    return {};
}

std::size_t MasterHeaderMatch::take(const std::uint8_t* bytes, std::size_t size) {
    static const std::vector<std::uint8_t> written = bgCodeMasterHeader();
    std::size_t taken = 0;
    while (!differing && matchedCount < bgCodeMasterHeaderSize && taken < size) {
        if (bytes[taken] != written[matchedCount]) {
            differing = true;
            break;
        }
        ++matchedCount;
        ++taken;
    }
    return taken;
}

}  // namespace wpxconv::detail
