// Arbitrary bytes through the library's streaming wpxconv::Decoder, against
// wpxconv::decode() of the whole: fed as one piece, in pieces cut where the
// bytes say, and, for a small input, one byte at a time.
//
// Where decode() gives a text, every feeding gives exactly that text. Where
// it fails, every feeding fails with the same exception and message, from
// feed() or finish(), and what the sink got by then follows this rule:
//
//   The longest sound prefix of the input is its master header and the
//   entries before the first one that is damaged, has a command code of 4
//   to 14, or is cut short by the end; it is empty when the master header
//   is not whole and right. The sink got a prefix of the text decode() gives
//   for that prefix, made of whole lines, and at most one text piece
//   (256 KiB) short of it.
//
// That is because the decoder decodes each entry once it is whole, in the
// order of the stream, so the bad entry's error comes after the text of the
// entries before it, and nothing after it is decoded; and the text waits in
// a buffer of one piece, handed on whole lines at a time when the next line
// might not fit or at finish(), so an error loses at most the buffer's text.
//
// A walk of the input entry by entry (by the sizes the headers declare, the
// entry rules checked on each whole entry) finds that prefix; it is sound
// to decode(), and the error that ends the walk is the one decode() gives
// for the whole. Every piece the sink gets is whole lines, not empty, of at
// most 256 KiB; after an error or finish(), feed() throws std::logic_error.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bgcode/bgcodedecoder.h"
#include "format/bgcoderecords.h"
#include "format/entrychecks.h"
#include "format/messages.h"
#include "fuzzcheck.h"
#include "wpxconv/wpxconv.h"

using namespace wpxconv::detail;

namespace {

// wpxconv.h: the sink gets the text "in pieces of at most 256 KiB".
constexpr std::size_t largestTextPiece = std::size_t{256} << 10;
// Inputs of up to this many bytes are also fed one byte at a time.
constexpr std::size_t largestBytewiseInput = 4096;

struct Failure {
    std::string message;

    bool operator==(const Failure&) const = default;
};

// The decoder's own error.
Failure failureOf(const std::exception& error) {
    requireInvariant(isOneOf(error.what(), {Messages::bgcodeTruncated, Messages::bgcodeDamaged, "map::at"}),
                     error.what());
    return {error.what()};
}

// The library's, whose code goes with its message.
Failure failureOf(const wpxconv::Error& error) {
    const wpxconv::Errc expected = std::string_view(error.what()) == Messages::bgcodeTruncated
                                       ? wpxconv::Errc::truncatedStream
                                       : wpxconv::Errc::damagedStream;
    requireInvariant(error.code() == expected && error.line() == 0, "a code that is not the message's");
    return failureOf(static_cast<const std::exception&>(error));
}

// What a decoder made of a stream: the text, or all that its sink got, and its error.
struct Decoded {
    std::string text;
    std::optional<Failure> failure;
};

Decoded decodeWhole(std::span<const std::uint8_t> stream) {
    try {
        return {wpxconv::decode(stream), std::nullopt};
    } catch (const wpxconv::Error& error) {
        return {"", failureOf(error)};
    }
}

Decoded decodeStreaming(std::span<const std::uint8_t> stream, const std::vector<std::size_t>& pieceSizes) {
    Decoded decoded;
    wpxconv::Decoder decoder([&decoded](std::string_view piece) {
        requireInvariant(!piece.empty() && piece.size() <= largestTextPiece, "a text piece of a wrong size");
        requireInvariant(piece.back() == '\n', "a text piece ends inside a line");
        decoded.text.append(piece);
    });
    try {
        std::size_t at = 0;
        for (const std::size_t piece : pieceSizes) {
            decoder.feed(stream.subspan(at, piece));
            at += piece;
        }
        decoder.finish();
    } catch (const wpxconv::Error& error) {
        decoded.failure = failureOf(error);
    }
    bool closed = false;
    try {
        decoder.feed(stream.first(0));
    } catch (const std::logic_error&) {
        closed = true;
    }
    requireInvariant(closed, "the decoder takes bytes after its end");
    return decoded;
}

// The longest sound prefix of a stream, and the error of what follows it.
struct SoundPrefix {
    std::size_t length = 0;
    std::optional<Failure> failure;
};

SoundPrefix findSoundPrefix(std::span<const std::uint8_t> stream) {
    if (stream.empty()) return {};  // no stream at all
    const std::vector<std::uint8_t> masterHeader = bgCodeMasterHeader();
    const std::size_t headerBytes = std::min(stream.size(), masterHeader.size());
    if (std::memcmp(stream.data(), masterHeader.data(), headerBytes) != 0) {
        return {0, Failure{Messages::bgcodeDamaged}};
    }
    if (headerBytes < masterHeader.size()) return {0, Failure{Messages::bgcodeTruncated}};
    std::size_t at = masterHeader.size();
    while (at < stream.size()) {
        const std::uint8_t* const entry = stream.data() + at;
        const std::size_t left = stream.size() - at;
        // A damaged header is refused before the size it declares is waited for.
        if (left >= headerRecordSize && headerFault(entry) != EntryFault::none) {
            return {at, Failure{Messages::bgcodeDamaged}};
        }
        if (left < headerRecordSize || left < BGCodeDecoder::entrySize(entry)) {
            return {at, Failure{Messages::bgcodeTruncated}};
        }
        const std::size_t size = BGCodeDecoder::entrySize(entry);
        try {
            BGCodeDecoder::checkEntry(entry, size);
        } catch (const std::exception& error) {
            return {at, failureOf(error)};
        }
        at += size;
    }
    return {at, std::nullopt};
}

// prefixText: what decode() gives for the longest sound prefix, when the whole fails.
void requireSameAsWhole(const Decoded& streamed, const Decoded& whole, const Decoded& prefixText) {
    requireInvariant(streamed.failure == whole.failure, "the streaming decoder fails otherwise");
    if (!whole.failure) {
        requireInvariant(streamed.text == whole.text, "the streaming decoder gives another text");
        return;
    }
    requireInvariant(streamed.text == prefixText.text, "the text handed out is not that of the sound prefix");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const Decoded whole = decodeWhole(stream);
    const SoundPrefix prefix = findSoundPrefix(stream);
    requireInvariant(prefix.failure == whole.failure, "the walk entry by entry ends otherwise");
    requireInvariant(whole.failure || prefix.length == size, "a sound stream's walk stops short");
    Decoded prefixText;
    if (whole.failure) {
        prefixText = decodeWhole(stream.first(prefix.length));
        requireInvariant(!prefixText.failure, "the sound prefix does not decode");
    }

    requireSameAsWhole(decodeStreaming(stream, {size}), whole, prefixText);
    requireSameAsWhole(decodeStreaming(stream, pieceSizesFor(data, size)), whole, prefixText);
    if (size <= largestBytewiseInput) {
        requireSameAsWhole(decodeStreaming(stream, std::vector<std::size_t>(size, 1)), whole, prefixText);
    }
    return 0;
}
