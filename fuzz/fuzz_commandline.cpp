// Arbitrary argument vectors (words separated by zero bytes) through the
// command-line module: a parse succeeds, asks for help, or fails with one of
// the parser's messages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "fuzzcheck.h"

using namespace wpxconv::detail;

namespace {

// Three messages are recognised by their start alone, since the text after it varies. The refused
// mode value has its variable part in the middle, so both ends are tested.
bool isParserMessage(std::string_view message) {
    for (const std::string_view prefix : {"Unrecognized token: ", "Expected argument following ", "Expected: "}) {
        if (message.starts_with(prefix)) return true;
    }
    return message.starts_with("Value '") &&
           message.ends_with("' not expected. Allowed values are: wpx, bgcode, gcode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"wpxconv"};
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    // The last word has no zero byte after it. Input "a\0" therefore gives "a" and an empty word,
    // while empty input leaves just the program name.
    if (size > 0) words.push_back(word);
    std::vector<const char*> argv;
    // The pointers refer to the strings in words, which must not change from here on.
    for (const auto& w : words) argv.push_back(w.c_str());

    Options options;
    // Parsing writes its results into options, which is why the checks below read them from there.
    const CommandLine commandLine = describeCommandLine(options);
    const CommandLine::ParseResult result = commandLine.parse(static_cast<int>(argv.size()), argv.data());
    if (result) {
        requireInvariant(result.isHelp() == options.help, "help result and help flag agree");
        if (!result.isHelp()) {
            // A help request is exempt, as it need not name a mode.
            requireInvariant(options.mode == "wpx" || options.mode == "bgcode" || options.mode == "gcode",
                             "an accepted mode is one of the three");
        }
    } else {
        requireInvariant(isParserMessage(result.message), result.message.c_str());
    }
    requireInvariant(commandLine.helpText(words.front()).starts_with("USAGE:\n  wpxconv "), "help text");
    return 0;
}
