/*
 * Dry-runs G-code text through the encoder, discarding the encoded bytes, and reports the lines it
 * refuses or would store with shortened words. A refused line does not stop the run.
 */
#include "gcodecheck.h"

#include <exception>
#include <sstream>
#include <vector>

#include "bgcodeassembler.h"
#include "linereader.h"

namespace {

constexpr std::size_t shownLineLength = 80;

std::string_view shownLine(std::string_view line) {
    // The carriage return of a CRLF ending is dropped so that it does not reach the report.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line.substr(0, shownLineLength);
}

}  // namespace

GCodeChecker::GCodeChecker(std::uint64_t listLimit, bool quiet) : listLimit(listLimit), quiet(quiet) {}

GCodeChecker::Counts GCodeChecker::check(std::istream& text, const std::string& name, std::ostream& report) const {
    std::ostringstream noProgress;
    ProgressHandler progress(noProgress);
    BGCodeAssembler encoder(progress);
    std::vector<std::uint8_t> entries;
    Counts counts;

    LineReader reader(text);
    std::string_view line;
    while (reader.next(line)) {
        ++counts.lines;
        entries.clear();
        try {
            encoder.encodeLine(line, entries);
        } catch (const std::exception& error) {
            // The count goes up before the limit is tested, so lines beyond it, or in quiet mode,
            // are still counted. Refused and changed lines each have their own limit: with 2, the
            // third refused line is counted but not listed.
            if (++counts.refused <= listLimit && !quiet) {
                report << name << ':' << counts.lines << ": refused: " << error.what() << "\n    " << shownLine(line)
                       << '\n';
            }
            // A refused line is not also examined for shortened words, so it counts once.
            continue;
        }
        const auto& shortened = encoder.commandParser().lastShortenedWords();
        if (shortened.empty()) continue;
        if (++counts.changed <= listLimit && !quiet) {
            report << name << ':' << counts.lines << ": changed: ";
            for (std::size_t i = 0; i < shortened.size(); ++i) {
                report << (i == 0 ? "" : ", ") << shortened[i].word << " is stored as "
                       << shortened[i].word.substr(0, shortened[i].storedLength);
            }
            report << "\n    " << shownLine(line) << '\n';
        }
    }
    // The totals are written even in quiet mode.
    report << name << ": " << counts.lines << " lines read, " << counts.refused << " refused, " << counts.changed
           << " changed\n";
    return counts;
}
