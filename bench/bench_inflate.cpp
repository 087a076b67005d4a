// Inflation of a gzip member of generated BGCode, as a compressed section is
// read: pieces of 256 KiB of the member into rooms of 256 KiB. zlib driven
// directly is the yardstick beside it, for the inflation and for the CRC-32.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "gcodegenerator.h"
#include "gzip/gzipdeflate.h"
#include "gzip/gzipinflate.h"
#include "pipeline/bgcodeassembler.h"

using namespace wpxconv::detail;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t pieceSize = std::size_t{256} << 10;

const Bytes& encodedJob() {
    static const Bytes stream = [] {
        std::ostringstream ignored;
        ProgressHandler progress(ignored);
        std::istringstream input(generateGCodeJob(16 << 20));
        Bytes bytes;
        BGCodeAssembler(progress).processData(input, bytes);
        return bytes;
    }();
    return stream;
}

// Built on first use and kept for the whole run. Callers touch it before their timed loop, so
// compression is not part of a measurement.
const Bytes& compressedJob() {
    static const Bytes member = gzipCompress(encodedJob().data(), encodedJob().size());
    return member;
}

// Feeds the member piece by piece, handing each room of inflated bytes to use.
template <typename Inflate, typename Use>
void inflateInPieces(const Bytes& member, Bytes& room, Inflate inflate, Use use) {
    // The inflate callback must advance input and lower output.room by what it wrote; both loops
    // rely on that. One piece can fill several rooms, so the inner loop offers the whole room
    // again until the piece is used up.
    for (std::size_t given = 0; given < member.size();) {
        ByteInput input{member.data() + given, std::min(pieceSize, member.size() - given)};
        given += input.available;
        while (input.available > 0) {
            ByteRoom output{room.data(), room.size()};
            // A false result ends the feed at once and drops whatever is in the room, so a
            // callback may return it only when there are no bytes left to hand over.
            if (!inflate(input, output)) return;
            use(room.data(), room.size() - output.room);
        }
    }
}

// The stream the member inflates to, checked against the one compressed.
template <typename Inflate>
bool inflatesToTheJob(Inflate inflate) {
    Bytes inflated;
    Bytes room(pieceSize);
    inflateInPieces(compressedJob(), room, inflate, [&](const std::uint8_t* bytes, std::size_t size) {
        inflated.insert(inflated.end(), bytes, bytes + size);
    });
    return inflated == encodedJob();
}

void setRates(benchmark::State& state) {
    // The main rate counts inflated bytes; member_MB/s counts the compressed bytes read for them.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encodedJob().size()));
    state.counters["member_MB/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * compressedJob().size()) / 1e6, benchmark::Counter::kIsRate);
}

// The lambda holds a reference, so member must outlive the result; compressedJob() qualifies
// because it is static. The copy has no bounds check: offset + count must stay within the member.
MemberBytes memberBytesOf(const Bytes& member) {
    return {member.size(), [&member](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
                std::memcpy(out, member.data() + offset, count);
            }};
}

// Argument 1: the inflater checks the CRC-32 and the length; 0: it skips them.
void gzipInflater(benchmark::State& state) {
    const bool checkValues = state.range(0) == 1;
    const auto inflateWith = [](GzipInflater& inflater) {
        return [&inflater](ByteInput& input, ByteRoom& output) {
            inflater.inflate(input, output);
            // The call that reaches the end may still have written bytes, so it counts as a
            // success. Only an ended inflater that left the room untouched stops the feed. The
            // comparison needs rooms of exactly pieceSize bytes.
            return !inflater.ended() || output.room < pieceSize;
        };
    };
    const auto startInflater = [&](GzipInflater& inflater) {
        if (!checkValues) inflater.skipCheckValues();
    };
    {
        // An untimed pass compares the full output once, so the timed loop need not collect it.
        GzipInflater inflater(memberBytesOf(compressedJob()));
        startInflater(inflater);
        if (!inflatesToTheJob(inflateWith(inflater))) state.SkipWithError("not the stream compressed");
    }
    Bytes room(pieceSize);
    for (auto _ : state) {
        // An inflater goes through its member once, so each iteration starts a new one, and its
        // setup is part of the time.
        GzipInflater inflater(memberBytesOf(compressedJob()));
        startInflater(inflater);
        inflateInPieces(compressedJob(), room, inflateWith(inflater),
                        [](const std::uint8_t* bytes, std::size_t) { benchmark::DoNotOptimize(bytes); });
        inflater.requireEnded();
    }
    setRates(state);
}
BENCHMARK(gzipInflater)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// zlib's inflate with the gzip wrapper, checking as it goes.
void zlibInflate(benchmark::State& state) {
    const auto inflateWith = [](z_stream& stream) {
        return [&stream](ByteInput& input, ByteRoom& output) {
            // Without ZLIB_CONST, next_in is a pointer to non-const bytes, although inflate only
            // reads through it.
            stream.next_in = const_cast<Bytef*>(input.next);
            stream.avail_in = static_cast<uInt>(input.available);
            stream.next_out = output.next;
            stream.avail_out = static_cast<uInt>(output.room);
            const int result = inflate(&stream, Z_NO_FLUSH);
            // avail_in now holds what is left, so the difference was consumed: 262144 offered with
            // 1000 left skips 261144.
            input.skip(input.available - stream.avail_in);
            output.room = stream.avail_out;
            // Z_STREAM_END follows the same rule as the inflater above: the last bytes are handed
            // over first, and a repeated call that writes nothing stops the feed. Other results,
            // errors among them, stop it at once.
            return result == Z_OK || (result == Z_STREAM_END && output.room < pieceSize);
        };
    };
    const auto run = [&](const auto& body) {
        // inflateInit2 reads zalloc, zfree, opaque and the input fields, so they must be set
        // beforehand; zeros select zlib's own allocator.
        z_stream stream{};
        // 15 asks for the largest window, 32 KiB, and adding 16 makes zlib expect a gzip header
        // and trailer instead of its own wrapper.
        inflateInit2(&stream, 15 + 16);
        body(stream);
        inflateEnd(&stream);
    };
    run([&](z_stream& stream) {
        if (!inflatesToTheJob(inflateWith(stream))) state.SkipWithError("not the stream compressed");
    });
    Bytes room(pieceSize);
    for (auto _ : state) {
        run([&](z_stream& stream) {
            inflateInPieces(compressedJob(), room, inflateWith(stream),
                            [](const std::uint8_t* bytes, std::size_t) { benchmark::DoNotOptimize(bytes); });
        });
    }
    setRates(state);
}
BENCHMARK(zlibInflate)->Unit(benchmark::kMillisecond);

// The reader's CRC-32 beside an inflater that skips it.
void gzipDataCheck(benchmark::State& state) {
    const Bytes& stream = encodedJob();
    const Bytes& member = compressedJob();
    for (auto _ : state) {
        GzipDataCheck check;
        // The check is fed in the piece size used for inflation; the last piece is whatever
        // remains.
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            check.add(stream.data() + at, std::min(pieceSize, stream.size() - at));
        }
        benchmark::DoNotOptimize(check);
        if (state.iterations() == 1) {
            try {
                check.requireTrailerMatches(member.data() + member.size() - gzipTrailerSize);
            } catch (const std::exception&) {
                state.SkipWithError("not the trailer's CRC-32 and length");
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(gzipDataCheck)->Unit(benchmark::kMillisecond);

void zlibCrc32(benchmark::State& state) {
    const Bytes& stream = encodedJob();
    for (auto _ : state) {
        // A null buffer yields the starting CRC, which each later call carries on from, so the
        // pieces give the same value as one pass over the stream.
        uLong crc = crc32(0, Z_NULL, 0);
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            crc = crc32_z(crc, stream.data() + at, std::min(pieceSize, stream.size() - at));
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(zlibCrc32)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
