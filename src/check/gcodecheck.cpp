#include "check/gcodecheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bgcode/bgcodecommentparser.h"
#include "bgcode/bgcodeparser.h"
#include "format/endianess.h"
#include "pipeline/bgcodeassembler.h"
#include "text/lineparser.h"
#include "text/linereader.h"
#include "text/numberparsing.h"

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

// The encoder reads an argument's value as strtof does, which also takes
// hexadecimal floats (0x1p3), infinities (inf, infinity) and NaNs (nan,
// nan(123)), in any case and after a sign. Printers read none of them, so
// such a value is stored with a meaning the printer would not give it.
enum class ValueForm { decimal, hexadecimal, infinity, notANumber };

// The form of the value the encoder stores for an argument word, which it
// has read with the same function, so this cannot throw. An infinite value
// comes from an infinity only, as a number too big for a float is refused;
// of the finite values, only one read as a hexadecimal number holds an x.
ValueForm storedValueForm(std::string_view argumentWord) {
    const std::string_view number = argumentWord.substr(1);  // after the letter
    std::size_t storedLength = 0;
    const float value = parseStof(number, &storedLength);
    if (std::isnan(value)) return ValueForm::notANumber;
    if (std::isinf(value)) return ValueForm::infinity;
    // Iterators, not std::ranges: libc++ 14, which WebAssembly builds use, lacks the range algorithms.
    const std::string_view stored = number.substr(0, storedLength);
    const bool holdsAnX = std::any_of(stored.begin(), stored.end(), [](char c) { return (c | 0x20) == 'x'; });
    return holdsAnX ? ValueForm::hexadecimal : ValueForm::decimal;
}

// How a report names each form but the decimal one, in the order of ValueForm.
constexpr const char* otherFormNames[] = {"", "a hexadecimal number", "an infinity", "not a number"};

constexpr std::uint64_t eachByte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// The top bit of each byte of chunk that, with its case folded, lies from
// 'i' to 'x', and so may be the i, n or x that every other form holds. The
// bytes of a decimal number (digits, '.', signs and the exponent's e) lie
// outside. Bytes are cut to seven bits first, so no sum carries into the
// next byte.
std::uint64_t formLetters(std::uint64_t chunk) {
    const std::uint64_t folded = (chunk | eachByte(0x20)) & eachByte(0x7F);
    return (folded + eachByte(0x80 - 'i')) & ~(folded + eachByte(0x80 - 'x' - 1)) & eachByte(0x80);
}

// The first of the bytes flagged in letters, counted from line[at], that is
// inside a word rather than its first byte, where the argument's letter is;
// npos when there is none.
std::size_t firstInsideAWord(std::string_view line, std::size_t at, std::uint64_t letters) {
    for (; letters != 0; letters &= letters - 1) {
        const std::size_t position = at + static_cast<std::size_t>(std::countr_zero(letters)) / 8;
        if (position != 0 && line[position - 1] != ' ') return position;
    }
    return std::string_view::npos;
}

// The little-endian reading of the eight bytes at p: the first in the lowest byte.
std::uint64_t chunkAt(const char* p) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, p, 8);
    if constexpr (!hostIsLittleEndian) chunk = toggleQWordEndianess(chunk);
    return chunk;
}

// Where text first holds a byte that may be such a letter inside a word, or
// npos: the first place a value in another form may be. Almost every line
// holds none, its argument letters aside, and is passed over eight bytes at
// a time, the last eight bytes read whole even where some were seen before.
std::size_t firstFormLetter(std::string_view text) {
    if (text.size() < 8) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            const std::size_t found = firstInsideAWord(text, at, formLetters(static_cast<unsigned char>(text[at])));
            if (found != std::string_view::npos) return found;
        }
        return std::string_view::npos;
    }
    const std::size_t lastChunk = text.size() - 8;
    for (std::size_t at = 0;; at += 8) {
        if (at > lastChunk) at = lastChunk;
        const std::size_t found = firstInsideAWord(text, at, formLetters(chunkAt(text.data() + at)));
        if (found != std::string_view::npos || at == lastChunk) return found;
    }
}

// A word of a line that is stored with another meaning: cut short, or with
// a value in a form other than a decimal number, or both.
struct ChangedWord {
    std::string_view word;
    std::size_t storedLength;
    ValueForm form;
};

// The changed words of one line that the encoder has just taken, in the
// order of the line.
class ChangedWordFinder {
public:
    const std::vector<ChangedWord>& find(std::string_view line,
                                         const std::vector<BGCodeParser::ShortenedWord>& shortened) {
        changed.clear();
        for (const auto& [word, storedLength] : shortened) changed.push_back({word, storedLength, ValueForm::decimal});

        // A first such letter in the comment leaves the command part without any.
        const std::size_t firstLetter = firstFormLetter(line);
        if (firstLetter == std::string_view::npos) return changed;
        const std::string_view commandPart = line.substr(0, commentParser.containsComment(line));
        if (firstLetter >= commandPart.size()) return changed;
        // The words are cut as the encoder cuts them, so a shortened word is
        // the same view into the line; the first word is the command, whose
        // number is an integer.
        lineParser.parseLine(commandPart, ' ', words);
        auto next = changed.begin();
        for (std::size_t i = 1; i < words.size(); ++i) {
            const ValueForm form =
                firstFormLetter(words[i]) != std::string_view::npos ? storedValueForm(words[i]) : ValueForm::decimal;
            while (next != changed.end() && next->word.data() < words[i].data()) ++next;
            if (next != changed.end() && next->word.data() == words[i].data()) {
                next->form = form;
            } else if (form != ValueForm::decimal) {
                next = changed.insert(next, {words[i], words[i].size(), form});
            }
        }
        return changed;
    }

private:
    BGCodeCommentParser commentParser;
    LineParser lineParser;
    std::vector<std::string_view> words;  // reused from line to line
    std::vector<ChangedWord> changed;
};

// "WORD is stored as STORED", "WORD is FORM" or "WORD is stored as STORED, FORM".
void writeChange(std::ostream& report, const ChangedWord& change) {
    report << escaped(change.word);
    const bool shortened = change.storedLength < change.word.size();
    if (shortened) report << " is stored as " << escaped(change.word.substr(0, change.storedLength));
    if (change.form != ValueForm::decimal)
        report << (shortened ? ", " : " is ") << otherFormNames[static_cast<int>(change.form)];
}

}  // namespace

GCodeChecker::GCodeChecker(std::uint64_t listLimit, bool quiet) : listLimit(listLimit), quiet(quiet) {}

GCodeChecker::Counts GCodeChecker::check(std::istream& text, const std::string& name, std::ostream& report) const {
    std::ostringstream noProgress;
    ProgressHandler progress(noProgress);
    BGCodeAssembler encoder(progress);
    std::vector<std::uint8_t> entries;
    ChangedWordFinder changedWords;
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
        const auto& changed = changedWords.find(line, encoder.commandParser().lastShortenedWords());
        if (changed.empty()) continue;
        if (++counts.changed <= listLimit && !quiet) {
            report << name << ':' << counts.lines << ": changed: ";
            for (std::size_t i = 0; i < changed.size(); ++i) {
                if (i != 0) report << ", ";
                writeChange(report, changed[i]);
            }
            report << "\n    " << shownLine(line) << '\n';
        }
    }
    report << name << ": " << counts.lines << " lines read, " << counts.refused << " refused, " << counts.changed
           << " changed\n";
    return counts;
}

}  // namespace wpxconv::detail
