#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bgcode/bgcodedecoder.h"
#include "bgcode/lineencoder.h"
#include "format/bgcoderecords.h"
#include "pipeline/bgcodestreamencoder.h"
#include "pipeline/parallelstreamencoder.h"
#include "system/streamcursors.h"
#include "system/usablecores.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

namespace {

// Runs one call of a streaming object that is still open; an exception
// closes it, since the program stops at the first error and what follows it
// has no meaning.
template <typename Call>
void whileOpen(bool* closed, const char* closedMessage, Call call) {
    if (closed == nullptr || *closed) throw std::logic_error(closedMessage);
    try {
        call();
    } catch (...) {
        *closed = true;
        throw;
    }
}

constexpr const char* encoderClosed = "The encoder takes no more text.";
constexpr const char* decoderClosed = "The decoder takes no more bytes.";

// The text goes to the sink in pieces of this size; a whole line always fits.
constexpr std::size_t textPieceSize = std::size_t{256} << 10;
static_assert(textPieceSize >= maxLineLength);

constexpr std::uint64_t noLineLimit = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// The text is encoded on every usable core, as the program encodes it, or
// on the calling thread where there is only one; the sink is called on the
// calling thread either way.
struct Encoder::State {
    explicit State(BGCodeSink sink) {
        StreamSink streamSink = [sink = std::move(sink)](const std::uint8_t* piece, std::size_t size) {
            sink({piece, size});
        };
        if (const unsigned cores = usableCores(); cores > 1) {
            onCores = std::make_unique<ParallelStreamEncoder>(cores, bgCodeMasterHeader(), std::move(streamSink),
                                                              [](std::uint64_t) {});
        } else {
            here.emplace(lineEncoder, bgCodeMasterHeader(), std::move(streamSink));
        }
    }

    void feed(std::string_view text) {
        if (here) return here->feed(text);
        onCores->feed(text);
    }

    void finish() { here ? here->finish() : onCores->finish(); }

    LineEncoder lineEncoder;
    std::optional<BGCodeStreamEncoder> here;
    std::unique_ptr<ParallelStreamEncoder> onCores;
    bool closed = false;
};

Encoder::Encoder(BGCodeSink sink) : state(std::make_unique<State>(std::move(sink))) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

void Encoder::feed(std::string_view text) {
    whileOpen(state ? &state->closed : nullptr, encoderClosed, [&] { state->feed(text); });
}

void Encoder::finish() {
    whileOpen(state ? &state->closed : nullptr, encoderClosed, [&] { state->finish(); });
    state->closed = true;
}

struct Decoder::State {
    explicit State(TextSink sink) : sink(std::move(sink)), text(textPieceSize) {}

    void decode(ByteInput input) {
        // The decoder stops short of the end of input only when the text has no room for the next line.
        while (input.available > 0 || decoder.holdsWholeEntry()) {
            TextRoom room{text.data() + used, text.size() - used};
            decoder.decode(input, room, noLineLimit);
            used = static_cast<std::size_t>(room.next - text.data());
            if (input.available > 0 || decoder.holdsWholeEntry()) passTextOn();
        }
    }

    void passTextOn() {
        if (used > 0) sink({text.data(), used});
        used = 0;
    }

    TextSink sink;
    BGCodeDecoder decoder;
    std::vector<char> text;
    std::size_t used = 0;
    bool closed = false;
};

Decoder::Decoder(TextSink sink) : state(std::make_unique<State>(std::move(sink))) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

void Decoder::feed(std::span<const std::uint8_t> bgcode) {
    whileOpen(state ? &state->closed : nullptr, decoderClosed, [&] { state->decode({bgcode.data(), bgcode.size()}); });
}

void Decoder::finish() {
    whileOpen(state ? &state->closed : nullptr, decoderClosed, [&] {
        state->decoder.finish();
        state->passTextOn();
    });
    state->closed = true;
}

}  // namespace wpxconv
