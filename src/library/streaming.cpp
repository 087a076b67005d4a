#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bgcode/bgcodedecoder.h"
#include "bgcode/lineencoder.h"
#include "format/bgcoderecords.h"
#include "library/librarycall.h"
#include "pipeline/bgcodestreamencoder.h"
#include "pipeline/parallelstreamencoder.h"
#include "system/streamcursors.h"
#include "wpxconv/wpxconv.h"

namespace wpxconv {

using namespace detail;

namespace {

// Runs one call of a streaming object that is still open, with the
// library's failures; an exception closes it, since the program stops at
// the first error and what follows it has no meaning. Only the last call,
// finish(), reports its end.
template <typename Work>
void whileOpen(bool* closed, const char* closedMessage, const Settings& settings, bool reportsEnd, Work work) {
    if (closed == nullptr || *closed) throw std::logic_error(closedMessage);
    LibraryCall call(settings);
    try {
        call.run(work, reportsEnd);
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

// The text is encoded on the threads of the settings, as the program
// encodes it, or on the calling thread alone; the sink is called on the
// calling thread either way.
struct Encoder::State {
    State(BGCodeSink sink, const Settings& settings) : settings(settings) {
        StreamSink streamSink = [sink = std::move(sink)](const std::uint8_t* piece, std::size_t size) {
            sink({piece, size});
        };
        if (const unsigned threadCount = LibraryCall(settings).threadCount(); threadCount > 1) {
            onCores = std::make_unique<ParallelStreamEncoder>(threadCount, bgCodeMasterHeader(), std::move(streamSink),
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

    Settings settings;
    LineEncoder lineEncoder;
    std::optional<BGCodeStreamEncoder> here;
    std::unique_ptr<ParallelStreamEncoder> onCores;
    bool closed = false;
};

Encoder::Encoder(BGCodeSink sink, const Settings& settings)
    : state(std::make_unique<State>(std::move(sink), settings)) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

void Encoder::feed(std::string_view text) {
    whileOpen(state ? &state->closed : nullptr, encoderClosed, state ? state->settings : Settings(), false,
              [&] { state->feed(text); });
}

void Encoder::finish() {
    whileOpen(state ? &state->closed : nullptr, encoderClosed, state ? state->settings : Settings(), true,
              [&] { state->finish(); });
    state->closed = true;
}

struct Decoder::State {
    State(TextSink sink, const Settings& settings) : sink(std::move(sink)), settings(settings), text(textPieceSize) {}

    void decode(ByteInput input) {
        // The decoder stops short of the end of input only when the text has no room for the next line.
        while (input.available > 0 || decoder.holdsWholeEntry()) {
            TextRoom room{text.data() + used, text.size() - used};
            try {
                decoder.decode(input, room, noLineLimit);
            } catch (...) {
                // The text of the entries before a bad one goes out before its error.
                used = static_cast<std::size_t>(room.next - text.data());
                passTextOn();
                throw;
            }
            used = static_cast<std::size_t>(room.next - text.data());
            if (input.available > 0 || decoder.holdsWholeEntry()) passTextOn();
        }
    }

    void passTextOn() {
        if (used > 0) sink({text.data(), used});
        used = 0;
    }

    TextSink sink;
    Settings settings;
    BGCodeDecoder decoder;
    std::vector<char> text;
    std::size_t used = 0;
    bool closed = false;
};

Decoder::Decoder(TextSink sink, const Settings& settings) : state(std::make_unique<State>(std::move(sink), settings)) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

void Decoder::feed(std::span<const std::uint8_t> bgcode) {
    whileOpen(state ? &state->closed : nullptr, decoderClosed, state ? state->settings : Settings(), false, [&] {
        state->decode({bgcode.data(), bgcode.size()});
    });
}

void Decoder::finish() {
    whileOpen(state ? &state->closed : nullptr, decoderClosed, state ? state->settings : Settings(), true, [&] {
        state->passTextOn();
        state->decoder.finish();
    });
    state->closed = true;
}

}  // namespace wpxconv
