/*
 * Times the encoding of G-code text into BGCode, from the whole job down to the number parsing and
 * checksums. One generated text, built on first use and then kept, feeds both encoding benchmarks:
 * one passes ready-split lines to the assembler, the other gives it the text as a stream. The
 * smaller benchmarks use fixed values and a generated buffer. Result checks stand outside the
 * timed loops, so they add nothing to the measured time.
 */
#include <benchmark/benchmark.h>

#include <sstream>
#include <string_view>
#include <vector>

#include "format/fletcher16.h"
#include "gcodegenerator.h"
#include "pipeline/bgcodeassembler.h"
#include "text/numberparsing.h"

using namespace wpxconv::detail;

namespace {

const std::string& job() {
    static const std::string text = generateGCodeJob(8 << 20);
    return text;
}

// The views point into the static string behind job(), so they stay valid after the return. Empty
// lines are kept, and a final newline adds no extra line: "A\n\nB\n" gives "A", "" and "B".
std::vector<std::string_view> jobLines() {
    std::vector<std::string_view> lines;
    std::string_view rest = job();
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return lines;
}

void encodeLines(benchmark::State& state) {
    const std::vector<std::string_view> lines = jobLines();
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    BGCodeAssembler assembler(progress);
    std::vector<std::uint8_t> stream;
    for (auto _ : state) {
        // encodeLine appends, so without this the stream would grow with every iteration.
        stream.clear();
        for (std::string_view line : lines) assembler.encodeLine(line, stream);
        benchmark::DoNotOptimize(stream.data());
    }
    if (stream.size() < job().size() / 4) state.SkipWithError("encoded stream is implausibly short");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job().size()));
}
BENCHMARK(encodeLines)->Unit(benchmark::kMillisecond);

void assembleWholeText(benchmark::State& state) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    BGCodeAssembler assembler(progress);
    std::vector<std::uint8_t> stream;
    for (auto _ : state) {
        std::istringstream input(job());
        stream.clear();
        assembler.processData(input, stream);
        benchmark::DoNotOptimize(stream.data());
    }
    // encodeLine adds entries only, so the master header has to go in first for this stream to
    // equal the one from processData.
    std::vector<std::uint8_t> lineByLine = assembler.addMasterHeader();
    for (std::string_view line : jobLines()) assembler.encodeLine(line, lineByLine);
    if (stream != lineByLine) state.SkipWithError("whole-text encoding differs from line-by-line encoding");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * job().size()));
}
BENCHMARK(assembleWholeText)->Unit(benchmark::kMillisecond);

void parseArgumentValues(benchmark::State& state) {
    const std::vector<std::string> values = {"117.016", "-6.5", "0.03452", "1800", "120.22", "0.3", "95.12345"};
    std::size_t bytes = 0;
    for (const auto& value : values) bytes += value.size();
    float sum = 0;
    for (auto _ : state) {
        for (const auto& value : values) sum += parseStof(value);
        benchmark::DoNotOptimize(sum);
    }
    if (parseStof("117.016") != 117.016f) state.SkipWithError("parseStof gave a wrong value");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(parseArgumentValues);

// The same values as the line encoder meets them: inside a line, each read at its offset.
void parseArgumentValuesInLine(benchmark::State& state) {
    const std::string line = "G1 X117.016 Y-6.5 E0.03452 F1800 X120.22 Y0.3 E95.12345";
    // Each offset is that of a number's first character, just past its letter: X is at 3, so
    // 117.016 starts at 4.
    const std::vector<std::size_t> offsets = {4, 13, 19, 28, 34, 42, 47};
    float sum = 0;
    for (auto _ : state) {
        for (const std::size_t offset : offsets) {
            float value = 0;
            parsePlainDecimal(line, offset, value);
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    float value = 0;
    // The result is the count of characters read, not the end position: 95.12345 starts at 47 and
    // is 8 long.
    if (parsePlainDecimal(line, 47, value) != 8 || value != 95.12345f) {
        state.SkipWithError("parsePlainDecimal misread the last value");
    }
    // 39 is the length of the seven numbers alone (7 + 4 + 7 + 4 + 6 + 3 + 8), the same count
    // parseArgumentValues reaches, so the two rates can be compared.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 39));
}
BENCHMARK(parseArgumentValuesInLine);

void checksumEntries(benchmark::State& state) {
    std::vector<std::uint8_t> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::uint16_t checksum = 0;
    for (auto _ : state) {
        // Entries are short: sum the buffer in pieces of a typical entry's size.
        for (std::size_t at = 0; at + 23 <= data.size(); at += 24) checksum ^= fletcher16(data.data() + at, 23);
        benchmark::DoNotOptimize(checksum);
    }
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // Worked by hand, modulo 255: the plain sum 97 + 98 + 99 = 294 gives 0x27, and the sum of the
    // running sums 97 + 195 + 294 = 586 gives 0x4C, the high byte.
    if (fletcher16(abc, 3) != 0x4C27) state.SkipWithError("fletcher16 of abc is not 0x4C27");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(checksumEntries);

}  // namespace

BENCHMARK_MAIN();
