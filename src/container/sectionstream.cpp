#include "container/sectionstream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "format/messages.h"

namespace wpxconv::detail {

namespace {

// What is read of a member at a time; the inflater takes it in one call.
constexpr std::size_t memberPieceSize = std::size_t{256} << 10;
// Where an inflated stream that is only passed over goes.
constexpr std::size_t skippedPieceSize = std::size_t{256} << 10;

}  // namespace

bool sectionInside(std::uint64_t containerSize, const AddressSize& section) {
    return section.first <= containerSize && section.second <= containerSize - section.first;
}

void MemoryBytes::read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (count > 0) std::memcpy(out, data + offset, count);
}

SectionStream::SectionStream(ContainerBytes& container, const AddressSize& section, bool compressed,
                             MemberChecks checks)
    : container(container), start(section.first), next(section.first), end(section.first + section.second) {
    if (!compressed) return;
    // The section again, for zlib to judge a member that ISA-L refuses.
    inflater.emplace(MemberBytes{section.second, [&container, start = section.first](
                                                     std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                                     container.read(start + offset, out, count);
                                 }});
    memberPiece.resize(memberPieceSize);
    if (checks == MemberChecks::madeByReader && section.second >= gzipFlagsEnd) {
        std::uint8_t headerStart[gzipFlagsEnd];
        container.read(section.first, headerStart, sizeof headerStart);
        dataCheckLeft = !gzipHeaderHasCrc(headerStart);
    }
    if (checks == MemberChecks::alreadyMade || dataCheckLeft) inflater->skipCheckValues();
}

void SectionStream::requireTrailerMatches(const GzipDataCheck& check) {
    // The inflater has taken the trailer as the member's last bytes, all inside the section.
    std::uint8_t trailer[gzipTrailerSize];
    container.read(start + inflater->memberBytesTaken() - gzipTrailerSize, trailer, gzipTrailerSize);
    check.requireTrailerMatches(trailer);
}

void SectionStream::readSection(std::uint64_t offset, std::uint8_t* out, std::size_t byteCount) {
    container.read(offset, out, byteCount);
    storedBytes.add(out, byteCount);
}

bool SectionStream::ended() const { return inflater ? inflater->ended() : next == end; }

std::size_t SectionStream::read(std::uint8_t* out, std::size_t room) {
    if (!inflater) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, end - next));
        readSection(next, out, piece);
        next += piece;
        streamLength += piece;
        return piece;
    }
    ByteRoom output{out, room};
    while (output.room > 0 && !inflater->ended()) {
        inflater->inflate(memberLeft, output);
        if (output.room == 0 || inflater->ended()) break;
        // Input left and room, yet no progress: no member the inflater can go on with.
        if (memberLeft.available > 0) throw std::runtime_error(Messages::inflateGeneralError);
        // The inflater took all it was given: the next piece of the member, if the section has one.
        if (next == end) inflater->requireEnded();
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(memberPiece.size(), end - next));
        readSection(next, memberPiece.data(), piece);
        next += piece;
        memberLeft = {memberPiece.data(), piece};
    }
    const std::size_t produced = room - output.room;
    streamLength += produced;
    return produced;
}

void SectionStream::skipToEnd() {
    if (!inflater) {
        streamLength += end - next;
        next = end;
        return;
    }
    std::vector<std::uint8_t> skipped(skippedPieceSize);
    while (read(skipped.data(), skipped.size()) != 0) {
    }
}

}  // namespace wpxconv::detail
