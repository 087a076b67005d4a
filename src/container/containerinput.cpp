/*
 * Gives access by offset to the bytes of a container. A regular file stays open and is read on
 * demand; anything else that can be opened, such as a pipe, is read whole into memory and closed
 * at once. A negative descriptor marks the second case for read() and the destructor.
 */
#include "container/containerinput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "format/messages.h"
#include "format/standardheader.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t firstWholeReadSize = std::size_t{1} << 16;

[[noreturn]] void failToRead() { throw std::invalid_argument(Messages::binarySourceNotOpened); }

// Everything the descriptor still gives, grown by what was actually read;
// an input that does not start with the container's master header is read
// no further, since it is refused for that alone (/dev/zero would never end).
std::vector<std::uint8_t> readWhole(int descriptor) {
    std::vector<std::uint8_t> bytes;
    std::size_t used = 0;
    try {
        while (true) {
            // Growing only when full means read() is not asked for zero bytes, whose result of 0
            // would look like the end. The sizes run 65536, 131072, 262144 and so on.
            if (used == bytes.size()) bytes.resize(std::max(firstWholeReadSize, 2 * bytes.size()));
            const ssize_t got = ::read(descriptor, bytes.data() + used, bytes.size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failToRead();
            if (got == 0) break;
            // A pipe may deliver the header in several pieces; this is true just for the read that
            // completes it, so the header is compared once.
            const bool headerComplete =
                used < masterHeaderSize && used + static_cast<std::size_t>(got) >= masterHeaderSize;
            used += static_cast<std::size_t>(got);
            if (headerComplete && !startsWithMasterHeaderWPX(bytes.data(), used)) break;
        }
        bytes.resize(used);
        bytes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        failToRead();
    }
    return bytes;
}

}  // namespace

ContainerInput::ContainerInput(const std::string& path) {
    const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) failToRead();
    struct stat status {};
    // Opening a directory for reading succeeds, so it has to be turned away here.
    if (fstat(opened, &status) != 0 || S_ISDIR(status.st_mode)) {
        ::close(opened);
        failToRead();
    }
    if (S_ISREG(status.st_mode)) {
        // From here on the destructor closes the descriptor.
        descriptor = opened;
        byteCount = static_cast<std::uint64_t>(status.st_size);
        return;
    }
    // The destructor does not run for a constructor that throws, so the descriptor is closed by
    // hand on both ways out.
    try {
        wholeInput = readWhole(opened);
    } catch (...) {
        ::close(opened);
        throw;
    }
    ::close(opened);
    byteCount = wholeInput.size();
}

ContainerInput::~ContainerInput() {
    if (descriptor >= 0) ::close(descriptor);
}

// In memory nothing is checked against the size, so the caller keeps offset + count within it.
void ContainerInput::read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    if (descriptor < 0) {
        if (count > 0) std::memcpy(out, wholeInput.data() + offset, count);
        return;
    }
    // filePosition mirrors the descriptor's own position, which spares consecutive reads the seek.
    if (offset != filePosition) {
        if (lseek(descriptor, static_cast<off_t>(offset), SEEK_SET) < 0) failToRead();
        filePosition = offset;
    }
    while (count > 0) {
        const ssize_t got = ::read(descriptor, out, count);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) failToRead();
        if (got == 0) throw std::runtime_error(Messages::containerTruncated);
        out += got;
        count -= static_cast<std::size_t>(got);
        filePosition += static_cast<std::uint64_t>(got);
    }
}

}  // namespace wpxconv::detail
