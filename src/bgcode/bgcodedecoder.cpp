#include "bgcode/bgcodedecoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "format/bgcoderecords.h"
#include "format/constants.h"
#include "format/messages.h"

namespace wpxconv::detail {

namespace {

std::size_t lineTextBound(const HeaderFields& header) {
    // The ';', the text and the newline: 10 characters of text need 12.
    if (header.code == commentCode) return 1 + std::size_t{header.number} + 1;
    // Letter, number and newline, plus a space, a letter and the longest value for each argument.
    return 1 + maxDecimalLength + header.argumentCount * (2 + maxFixed6Length) + 1;
}

// The letter of each command code, '\0' for the codes that have none.
const std::array<char, 16> commandLetters = [] {
    std::array<char, 16> table{};
    for (const auto& [code, letter] : Constants::signMap) table[code] = letter;
    return table;
}();

char commandLetter(std::uint8_t code) {
    const char letter = commandLetters[code];
    if (letter == '\0') throw std::out_of_range(Messages::noSuchCommand);
    return letter;
}

char* writeEntryLine(const std::uint8_t* entry, const HeaderFields& header, char* out) {
    const std::uint8_t* const body = entry + headerRecordSize;
    if (header.code == commentCode) {
        *out++ = ';';
        for (std::size_t i = 0; i < header.number; ++i) out[i] = commentCharacter(body[i]);
        return out + header.number;
    }
    *out++ = commandLetter(header.code);
    out = writeDecimal(out, header.number);
    for (std::size_t k = 0; k < header.argumentCount; ++k) {
        const ArgumentFields argument = readArgument(body + k * dataRecordSize);
        *out++ = ' ';
        *out++ = argument.letter;
        out = writeFixed6(out, argument.value);
    }
    return out;
}

}  // namespace

BGCodeDecoder::BGCodeDecoder() : held(maxEntrySize) {}

std::size_t BGCodeDecoder::entrySize(const std::uint8_t* header) { return entrySizeOf(readHeader(header)); }

std::size_t BGCodeDecoder::maxLineText(const std::uint8_t* header) { return lineTextBound(readHeader(header)); }

char* BGCodeDecoder::writeLine(const std::uint8_t* entry, char* out) {
    return writeEntryLine(entry, readHeader(entry), out);
}

void BGCodeDecoder::refuseEntry(const std::uint8_t* entry, std::size_t size) {
    if (!isSoundEntry(entry, size)) throw std::runtime_error(Messages::bgcodeDamaged);
    commandLetter(readHeader(entry).code);
    throw std::logic_error("an entry refused for no fault");
}

void BGCodeDecoder::decode(ByteInput& input, TextRoom& output, std::uint64_t lineLimit) {
    walk<true>(input, &output, lineLimit);
}

void BGCodeDecoder::check(ByteInput& input, std::uint64_t lineLimit) { walk<false>(input, nullptr, lineLimit); }

void BGCodeDecoder::finish() const {
    const bool insideMasterHeader = masterHeader.matched() > 0 && !masterHeader.complete();
    if (insideMasterHeader || (heldSize != 0 && !holdsWholeEntry())) {
        throw std::runtime_error(Messages::bgcodeTruncated);
    }
}

void BGCodeDecoder::takeMasterHeader(ByteInput& input) {
    const std::size_t taken = masterHeader.take(input.next, input.available);
    input.skip(taken);
    position += taken;
    if (masterHeader.differs()) throw std::runtime_error(Messages::bgcodeDamaged);
}

bool BGCodeDecoder::completeHeldEntry(ByteInput& input) {
    const auto take = [&](std::size_t wanted) {
        const std::size_t taken = std::min(wanted - heldSize, input.available);
        if (taken == 0) return;
        std::memcpy(held.data() + heldSize, input.next, taken);
        heldSize += taken;
        input.skip(taken);
    };
    if (heldEntrySize == 0) {
        take(headerRecordSize);
        if (heldSize < headerRecordSize) return false;
        // A header with a fault is refused before the size it claims is waited for.
        if (headerFault(held.data()) != EntryFault::none) throw std::runtime_error(Messages::bgcodeDamaged);
        heldEntrySize = entrySize(held.data());
    }
    take(heldEntrySize);
    return heldSize == heldEntrySize;
}

template <bool withText>
void BGCodeDecoder::walk(ByteInput& input, TextRoom* output, std::uint64_t lineLimit) {
    if (!masterHeader.complete()) takeMasterHeader(input);
    if (!masterHeader.complete()) return;
    while (lines < lineLimit) {
        HeaderFields header;
        const std::uint8_t* entry;
        if (heldSize == 0 && input.available >= headerRecordSize &&
            entrySizeOf(header = readHeader(input.next)) <= input.available) {
            entry = input.next;  // whole in this piece: read where it lies
        } else {
            if (heldSize == 0 && input.available == 0) return;
            if (!completeHeldEntry(input)) return;
            entry = held.data();
            header = readHeader(entry);
        }
        const std::size_t size = entrySizeOf(header);
        if constexpr (withText) {
            if (output->room < maxLineLength && output->room < lineTextBound(header)) return;
        }
        checkEntry(entry, size);
        if constexpr (withText) {
            char* const end = writeEntryLine(entry, header, output->next);
            *end = '\n';
            const auto written = static_cast<std::size_t>(end + 1 - output->next);
            output->next += written;
            output->room -= written;
        }
        if (entry == held.data()) {
            heldSize = 0;
            heldEntrySize = 0;
        } else {
            input.skip(size);
        }
        position += size;
        ++lines;
    }
}

}  // namespace wpxconv::detail
