#pragma once

// The bytes of a container and the BGCode stream of one of its sections,
// read in pieces into buffers the caller owns, so that nothing here grows
// with the container. Where the bytes come from is behind ContainerBytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "gzip/gzipinflate.h"
#include "system/streamcursors.h"

namespace wpxconv::detail {

// A section's offset from the start of the container and its length; (0, 0) for none.
using AddressSize = std::pair<std::uint64_t, std::uint64_t>;

// Whether section lies inside a container of containerSize bytes, computed without overflow.
bool sectionInside(std::uint64_t containerSize, const AddressSize& section);

// Where a container is read from: a file, or memory. The walks hand it from
// one thread to the next, never reading it from two at once.
class ContainerBytes {
public:
    virtual ~ContainerBytes() = default;
    virtual std::uint64_t size() const = 0;
    // Copies the byteCount bytes at offset, which lie inside size(), to out.
    // Throws what reading the source throws.
    virtual void read(std::uint64_t offset, std::uint8_t* out, std::size_t byteCount) = 0;
};

// A container that is already in memory; the bytes must outlive the object.
class MemoryBytes final : public ContainerBytes {
public:
    MemoryBytes(const std::uint8_t* data, std::size_t size) : data(data), byteCount(size) {}
    explicit MemoryBytes(const std::vector<std::uint8_t>& bytes) : MemoryBytes(bytes.data(), bytes.size()) {}

    std::uint64_t size() const override { return byteCount; }
    void read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

private:
    const std::uint8_t* data;
    std::size_t byteCount;
};

// The BGCode stream of a section lying inside container: the section's own
// bytes, or, for a compressed section, what the gzip member at its start
// inflates to (bytes after the member ignored). The member is read from the
// container in pieces of a fixed size.
class SectionStream {
public:
    // Who checks a member's check values: the inflater; the reader of the
    // stream, with GzipDataCheck and requireTrailerMatches(), while the
    // inflater inflates on (the inflater all the same for a member with a
    // header CRC); or nobody, the member having been checked by an earlier walk.
    enum class MemberChecks { made, madeByReader, alreadyMade };

    SectionStream(ContainerBytes& container, const AddressSize& section, bool compressed,
                  MemberChecks checks = MemberChecks::made);

    // Fills up to room bytes at out with the next bytes of the stream and
    // returns how many; 0 once the stream has ended. For a compressed section
    // throws the inflation errors of GzipInflater, the buffer error when the
    // member does not end inside the section.
    std::size_t read(std::uint8_t* out, std::size_t room);
    // Passes over the rest of the stream without handing it out; a member is
    // still inflated to its end, and the inflater's checks made. Throws as read() does.
    void skipToEnd();

    bool ended() const;
    bool compressed() const { return inflater.has_value(); }
    // Whether the reader is to check the data against the trailer.
    bool leavesDataCheck() const { return dataCheckLeft; }
    // Once ended(): throws "General error during gzip inflation." unless
    // the member's trailer records what check was given.
    void requireTrailerMatches(const GzipDataCheck& check);
    // Bytes of the stream handed out or passed over; its length once ended().
    std::uint64_t length() const { return streamLength; }
    // The CRC-32 and length of the section's bytes read so far (the member's,
    // for a compressed section): two walks that read the same bytes have the
    // same.
    const GzipDataCheck& storedBytesRead() const { return storedBytes; }

private:
    // Reads byteCount bytes of the section at offset into out, and adds them to storedBytes.
    void readSection(std::uint64_t offset, std::uint8_t* out, std::size_t byteCount);

    ContainerBytes& container;
    std::uint64_t start;  // container offset of the section
    std::uint64_t next;   // container offset of the next byte of the section to read
    std::uint64_t end;    // container offset just past the section
    std::optional<GzipInflater> inflater;
    std::vector<std::uint8_t> memberPiece;  // the latest piece of the member read
    ByteInput memberLeft;                   // what the inflater has not taken of it yet
    std::uint64_t streamLength = 0;
    GzipDataCheck storedBytes;
    bool dataCheckLeft = false;
};

}  // namespace wpxconv::detail
