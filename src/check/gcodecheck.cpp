#include "check/gcodecheck.h"

#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/bgcodeassembler.h"
#include "text/linereader.h"

namespace wpxconv::detail {

namespace {

constexpr std::size_t shownLineLength = 80;

// Control bytes are shown as escapes, so that what a line holds cannot move
// the cursor or change the terminal; a backslash is doubled to keep the
// escapes unambiguous. Other bytes, UTF-8 included, are shown as they are.
std::string escaped(std::string_view text) {
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hexDigits[byte >> 4];
            shown += hexDigits[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

// The line as listed: a carriage return before the line feed is the line's
// end, not part of it, and the cut is made before escaping, so it falls at
// the same byte of the line whatever the line holds.
std::string shownLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return escaped(line.substr(0, shownLineLength));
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
            if (++counts.refused <= listLimit && !quiet) {
                report << name << ':' << counts.lines << ": refused: " << error.what() << "\n    " << shownLine(line)
                       << '\n';
            }
            continue;
        }
        const auto& shortened = encoder.commandParser().lastShortenedWords();
        if (shortened.empty()) continue;
        if (++counts.changed <= listLimit && !quiet) {
            report << name << ':' << counts.lines << ": changed: ";
            for (std::size_t i = 0; i < shortened.size(); ++i) {
                report << (i == 0 ? "" : ", ") << escaped(shortened[i].word) << " is stored as "
                       << escaped(shortened[i].word.substr(0, shortened[i].storedLength));
            }
            report << "\n    " << shownLine(line) << '\n';
        }
    }
    report << name << ": " << counts.lines << " lines read, " << counts.refused << " refused, " << counts.changed
           << " changed\n";
    return counts;
}

}  // namespace wpxconv::detail
