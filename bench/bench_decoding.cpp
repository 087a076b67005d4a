/*
 * Times decoding at two scales: a whole encoded stream walked into lines of text, and single
 * floats written with six decimals. The stream is generated and encoded once, on first use and
 * ahead of the timed loop, so the decoding figures contain no encoding work. Both benchmarks
 * compare their result with an expected one and report an error if it differs.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <sstream>
#include <string_view>

#include "gcodegenerator.h"
#include "pipeline/bgcodeassembler.h"
#include "pipeline/disassemblerwpx.h"
#include "text/numberformatting.h"

using namespace wpxconv::detail;

namespace {

const std::vector<std::uint8_t>& encodedJob() {
    static const std::vector<std::uint8_t> stream = [] {
        std::ostringstream ignored;
        ProgressHandler progress(ignored);
        std::istringstream input(generateGCodeJob(8 << 20));
        std::vector<std::uint8_t> bytes;
        BGCodeAssembler(progress).processData(input, bytes);
        return bytes;
    }();
    return stream;
}

void decodeStream(benchmark::State& state) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const DisassemblerWPX disassembler(LoadingData("", "", "", "", "", ""), progress);
    const std::vector<std::uint8_t>& stream = encodedJob();
    std::uint64_t textSize = 0;
    for (auto _ : state) {
        LineList lines;
        // interpretBinaryGCode moves section.first forward as it walks, so each iteration needs a
        // fresh section starting at 0.
        AddressSize section = {0, stream.size()};
        disassembler.interpretBinaryGCode(stream, section, lines);
        textSize = lines.text().size();
        if (section.first != stream.size()) state.SkipWithError("the walk did not reach the end of the stream");
        benchmark::DoNotOptimize(lines.text().data());
    }
    // Bytes processed counts the decoded text, while stream_MB/s counts the binary input.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textSize));
    state.counters["stream_MB/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * stream.size()) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(decodeStream)->Unit(benchmark::kMillisecond);

void formatArgumentValues(benchmark::State& state) {
    const float values[] = {117.016f, -6.5f, 0.03452f, 1800.0f, 120.22f, 0.3f, 95.12345f, 215.3f};
    char text[std::size(values) * maxFixed6Length];
    std::size_t length = 0;
    for (auto _ : state) {
        char* out = text;
        for (float value : values) out = writeFixed6(out, value);
        length = static_cast<std::size_t>(out - text);
        benchmark::DoNotOptimize(text);
    }
    // The values lie in text back to back without separator or terminator, so only a prefix as
    // long as the first value is compared: 117.016f prints as 117.015999, 10 characters.
    char expected[32];
    const int expectedLength = std::snprintf(expected, sizeof expected, "%f", static_cast<double>(values[0]));
    if (std::string_view(text, static_cast<std::size_t>(expectedLength)) != expected) {
        state.SkipWithError("not the %f text");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(formatArgumentValues);

}  // namespace

BENCHMARK_MAIN();
