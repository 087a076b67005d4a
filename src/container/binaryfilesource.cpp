#include "container/binaryfilesource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "format/messages.h"
#include "system/uninitialisedarray.h"

namespace wpxconv::detail {

namespace {

[[noreturn]] void failToRead() { throw std::invalid_argument(Messages::binarySourceNotOpened); }

// What one read gives, 0 at the end of the file.
std::size_t readSome(int descriptor, std::uint8_t* out, std::size_t count) {
    while (true) {
        const ssize_t got = ::read(descriptor, out, count);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) failToRead();
    }
}

// Room for the reads of a regular file, left as it is: resident memory is
// only taken as a read fills it. Its address space is taken whole, which
// a limit on it counts, so a small file's room is no larger than the file.
std::unique_ptr<std::uint8_t[]> makePiece(std::size_t size) {
    return uninitialisedArray<std::uint8_t>(size);
}

// The room a file is measured with at least: a few reads for a file of
// /proc, whose size is not stated.
constexpr std::uint64_t leastMeasuringPiece = std::uint64_t{64} << 10;

// Whether the descriptor gives any byte more.
bool hasMore(int descriptor) {
    std::uint8_t probe = 0;
    return readSome(descriptor, &probe, 1) > 0;
}

}  // namespace

BinaryFileSource::BinaryFileSource(std::span<const std::uint8_t> bytes) : viewed(bytes) {}

BinaryFileSource::BinaryFileSource(const std::string& path) : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

BinaryFileSource::~BinaryFileSource() {
    if (descriptor >= 0) ::close(descriptor);
}

BinaryFileSource::BinaryFileSource(BinaryFileSource&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)),
      regularFile(std::exchange(other.regularFile, false)),
      fileSize(std::exchange(other.fileSize, 0)),
      heldPieces(std::move(other.heldPieces)),
      heldSize(std::exchange(other.heldSize, 0)),
      viewed(std::exchange(other.viewed, {})) {}

BinaryFileSource& BinaryFileSource::operator=(BinaryFileSource&& other) noexcept {
    if (this == &other) return *this;
    if (descriptor >= 0) ::close(descriptor);
    descriptor = std::exchange(other.descriptor, -1);
    regularFile = std::exchange(other.regularFile, false);
    fileSize = std::exchange(other.fileSize, 0);
    heldPieces = std::move(other.heldPieces);
    heldSize = std::exchange(other.heldSize, 0);
    viewed = std::exchange(other.viewed, {});
    return *this;
}

void BinaryFileSource::load() {
    if (descriptor < 0) failToRead();
    struct stat status {};
    // A directory opens, then fails every read.
    if (fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) failToRead();
    if (S_ISREG(status.st_mode)) {
        measureRegularFile(static_cast<std::uint64_t>(status.st_size));
    } else {
        holdWholeInput();
    }
}

void BinaryFileSource::measureRegularFile(std::uint64_t statedSize) {
    // Read through rather than sized by fstat: a file that fails part way is
    // refused now, before the rest of the run, and a file whose size the
    // system does not tell (those of /proc, stated as 0) is measured by what
    // it gives. A byte past the stated size shows the end in one read.
    (void)posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    const auto pieceSize =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(statedSize + 1, leastMeasuringPiece, copyPieceSize));
    const std::unique_ptr<std::uint8_t[]> piece = makePiece(pieceSize);
    std::uint64_t total = 0;
    for (std::size_t got; (got = readSome(descriptor, piece.get(), pieceSize)) > 0;) total += got;
    fileSize = total;
    regularFile = true;
}

void BinaryFileSource::holdWholeInput() {
    // Held in pieces, each filled before the next is made: the bytes are
    // never moved, and no more is held than was read.
    std::uint64_t total = 0;
    try {
        for (bool ended = false; !ended;) {
            if (total == maxHeldSize) {
                if (hasMore(descriptor)) failToRead();
                break;
            }
            std::vector<std::uint8_t> piece(
                static_cast<std::size_t>(std::min<std::uint64_t>(copyPieceSize, maxHeldSize - total)));
            std::size_t used = 0;
            while (used < piece.size() && !ended) {
                const std::size_t got = readSome(descriptor, piece.data() + used, piece.size() - used);
                used += got;
                ended = got == 0;
            }
            total += used;
            piece.resize(used);
            piece.shrink_to_fit();
            if (used > 0) heldPieces.push_back(std::move(piece));
        }
    } catch (const std::bad_alloc&) {
        failToRead();
    }
    heldSize = total;
    ::close(descriptor);
    descriptor = -1;
}

std::uint64_t BinaryFileSource::byteSize() const { return regularFile ? fileSize : heldSize + viewed.size(); }

void BinaryFileSource::copyTo(const StreamSink& sink) const {
    if (!regularFile) {
        if (!viewed.empty()) sink(viewed.data(), viewed.size());
        for (const auto& piece : heldPieces) sink(piece.data(), piece.size());
        return;
    }
    // The descriptor's position is all a copy moves, and every copy sets it first.
    if (lseek(descriptor, 0, SEEK_SET) != 0) failToRead();
    const auto pieceSize = static_cast<std::size_t>(std::min<std::uint64_t>(copyPieceSize, fileSize));
    const std::unique_ptr<std::uint8_t[]> piece = makePiece(pieceSize);
    // The descriptor table already holds the size load() read: a file that
    // has since shrunk or grown would make the container lie.
    for (std::uint64_t remaining = fileSize; remaining > 0;) {
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(pieceSize, remaining));
        const std::size_t got = readSome(descriptor, piece.get(), wanted);
        if (got == 0) failToRead();
        sink(piece.get(), got);
        remaining -= got;
    }
    if (hasMore(descriptor)) failToRead();
}

}  // namespace wpxconv::detail
