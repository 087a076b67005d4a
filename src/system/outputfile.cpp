#include "system/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "format/messages.h"
#include "system/interruptions.h"
#include "system/standarddescriptors.h"

namespace wpxconv::detail {

namespace {

// As a standard file stream buffers: writes of this much or more, or that do
// not fit in what is left of the buffer, go out at once, with what is buffered.
constexpr std::size_t bufferSize = 8191;
constexpr std::size_t directWriteSize = 1024;

}  // namespace

OutputFile::OutputFile(const std::string& path) : buffer(bufferSize) {
    // A standard descriptor that was closed may have /dev/null in its place by now: opening it
    // would succeed and lose the output.
    if (namesClosedStandardDescriptor(path)) throw std::invalid_argument(Messages::outputNotOpened);
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) throw std::invalid_argument(Messages::outputNotOpened);
    struct stat status {};
    isRegularFile = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    setOutputToEmptyOnInterruption(descriptor);
}

OutputFile::~OutputFile() {
    if (closedDescriptor >= 0) {
        ftruncate(closedDescriptor, 0);
        ::close(closedDescriptor);
    }
    if (descriptor < 0) return;
    // Emptied before the handler lets it go, so that an interruption at any
    // point of the way finds it empty or empties it: never a partial output.
    if (isRegularFile) ftruncate(descriptor, 0);
    setOutputToEmptyOnInterruption(-1);
    ::close(descriptor);
}

void OutputFile::write(const void* data, std::size_t byteCount) {
    if (byteCount == 0) return;  // an empty buffer may have no address
    // With 8000 bytes buffered 191 are left: a write of 190 is buffered, one of 191 goes out
    // directly.
    if (byteCount >= std::min(directWriteSize, bufferSize - buffered)) {
        flush();
        writeNow(data, byteCount);
    } else {
        std::memcpy(buffer.data() + buffered, data, byteCount);
        buffered += byteCount;
    }
}

void OutputFile::writeAt(std::uint64_t offset, const void* data, std::size_t byteCount) {
    // Buffered bytes may belong to the range being overwritten; written later, they would undo the
    // change. pwrite leaves the file position alone, so later writes still continue where they
    // were.
    flush();
    const char* next = static_cast<const char*>(data);
    while (byteCount > 0 && !writeFailed) {
        const ssize_t written = ::pwrite(descriptor, next, byteCount, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return fail();
        next += written;
        offset += static_cast<std::uint64_t>(written);
        byteCount -= static_cast<std::size_t>(written);
    }
}

void OutputFile::writeNow(const void* data, std::size_t byteCount) {
    const char* next = static_cast<const char*>(data);
    while (byteCount > 0 && !writeFailed) {
        const ssize_t written = ::write(descriptor, next, byteCount);
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, or the loop might never end.
        if (written <= 0) return fail();
        next += written;
        byteCount -= static_cast<std::size_t>(written);
    }
}

void OutputFile::fail() {
    writeFailed = true;
    if (!holdingErrors) throw std::runtime_error(Messages::outputNotWritten);
}

void OutputFile::releaseWriteErrors() {
    holdingErrors = false;
    if (writeFailed) throw std::runtime_error(Messages::outputNotWritten);
}

void OutputFile::flush() {
    const std::size_t pending = buffered;
    // Reset first: writeNow() may throw, and the same bytes must not go out again.
    buffered = 0;
    writeNow(buffer.data(), pending);
}

void OutputFile::close() {
    releaseWriteErrors();
    flush();
    setOutputToEmptyOnInterruption(-1);
    const int closing = descriptor;
    descriptor = -1;
    // Without a descriptor to spare, a failure after the close leaves the output complete.
    if (isRegularFile) closedDescriptor = fcntl(closing, F_DUPFD_CLOEXEC, 0);
    if (::close(closing) != 0) throw std::runtime_error(Messages::outputNotWritten);
}

void OutputFile::keep() {
    if (closedDescriptor >= 0) ::close(closedDescriptor);
    closedDescriptor = -1;
}

}  // namespace wpxconv::detail
