/*
 * Builds a master header in the caller's masterHeaderSize bytes, zeroed first; memcpy stores the
 * two words without needing header to be aligned.
 */
#include "standardheader.h"

#include <cstring>

#include "endianess.h"

void prepareMasterHeaderWPX(std::uint8_t* header) {
    std::memset(header, 0, masterHeaderSize);
    std::memcpy(header, signatureWPX, 4);  // magic
    const std::uint16_t storedVersion = bigEndianWord(fileVersion);
    std::memcpy(header + 4, &storedVersion, 2);  // version
    const std::uint16_t storedCount = bigEndianWord(sectionsNumber);
    std::memcpy(header + 6, &storedCount, 2);  // section count
}
