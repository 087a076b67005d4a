#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "bgcode/lineerror.h"
#include "format/messages.h"
#include "library/librarycall.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

Error::Error(Errc code, const std::string& message, std::uint64_t line)
    : std::runtime_error(message), errorCode(code), failedLine(line) {}

// Out of line, so that the library holds the one vtable and typeinfo of Error.
Error::~Error() = default;

Errc Error::code() const noexcept { return errorCode; }

std::uint64_t Error::line() const noexcept { return failedLine; }

namespace detail {

namespace {

// The code of each message of a failure that names no line.
constexpr auto codesOfMessages = std::to_array<std::pair<std::string_view, Errc>>({
    {Messages::outputNotOpened, Errc::openFailed},
    {Messages::outputNotWritten, Errc::writeFailed},
    {Messages::gcodeNotOpened, Errc::openFailed},
    {Messages::inputNotRead, Errc::readFailed},
    {Messages::binarySourceNotOpened, Errc::readFailed},
    {Messages::metadataNotLoaded, Errc::openFailed},
    {Messages::metadataNotOpened, Errc::openFailed},
    {Messages::metadataValueCount, Errc::badMetadata},
    {Messages::metadataTooLong, Errc::badMetadata},
    // Outside a line, only a metadata value is read as a number.
    {"stoi", Errc::badMetadata},
    {"stof", Errc::badMetadata},
    {Messages::gzipCompressionFailed, Errc::compressionFailed},
    {Messages::notAContainer, Errc::notAContainer},
    {Messages::containerTruncated, Errc::truncatedContainer},
    {Messages::bgcodeTruncated, Errc::truncatedStream},
    {Messages::bgcodeDamaged, Errc::damagedStream},
    // Outside a line, only the decoder looks a code up: one of no command.
    {Messages::noSuchCommand, Errc::damagedStream},
    {Messages::containerChanged, Errc::changedWhileRead},
    {Messages::bgcodeSectionMissing, Errc::missingSection},
    {Messages::inflateBufferError, Errc::damagedMember},
    {Messages::inflateGeneralError, Errc::damagedMember},
    {Messages::previewNotOpened, Errc::openFailed},
    {Messages::previewNotSaved, Errc::writeFailed},
    {Messages::emptyGCodePath, Errc::openFailed},
    {Messages::emptyMetadataPath, Errc::openFailed},
    {Messages::emptyPreviewPath[0], Errc::openFailed},
    {Messages::emptyPreviewPath[1], Errc::openFailed},
    {Messages::emptyPreviewPath[2], Errc::openFailed},
    {Messages::emptyPreviewPath[3], Errc::openFailed},
    {Messages::duplicatedPaths, Errc::sameFile},
    {cancelledMessage, Errc::cancelled},
});

// The code of the error of a line, by what its message ends with.
Errc codeOfLineFailure(std::string_view message) {
    const std::string prefix = Messages::processingErrorPrefix;
    if (message == prefix + Messages::commentTooLong) return Errc::commentTooLong;
    if (message == prefix + Messages::lineTooLong) return Errc::lineTooLong;
    return Errc::lineNotStorable;
}

}  // namespace

std::optional<Error> libraryErrorOf(const std::exception& failure) {
    const std::string_view message = failure.what();
    if (const std::uint64_t line = lineNamedBy(failure); line > 0) {
        return Error(codeOfLineFailure(message), failure.what(), line);
    }
    for (const auto& [known, code] : codesOfMessages) {
        if (message == known) return Error(code, failure.what());
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace wpxconv
