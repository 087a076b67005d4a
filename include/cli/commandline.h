#pragma once

// A small command-line parser: items are composed in order (the help option,
// value options, flag options and positional arguments), each bound to a
// variable that a successful parse fills. Every item may be given at most
// once, but for a list of positional words. The order of composition decides
// which positional word fills which item, which missing item is reported
// first and the order of the help screen. Nothing here prints.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace wpxconv::detail {

class CommandLine {
public:
    enum class Presence { optional, required };

    struct ParseResult {
        enum class Outcome { success, help, error };
        Outcome outcome = Outcome::success;
        std::string message;  // the one message of a failed parse

        bool isHelp() const { return outcome == Outcome::help; }
        explicit operator bool() const { return outcome != Outcome::error; }
    };

    // The help option: stops the parse at once with a help result.
    CommandLine& addHelp(bool& helpFlag, std::vector<std::string> names, std::string description);
    // An option taking a value, as the next word or after '=' in the same word.
    // A non-empty choice list restricts the value to its entries.
    CommandLine& addValueOption(std::string& value, std::vector<std::string> names, std::string hint,
                                std::string description, Presence presence, std::vector<std::string> choices = {});
    CommandLine& addFlagOption(bool& flag, std::vector<std::string> names, std::string description);
    CommandLine& addPositional(std::string& value, std::string hint, std::string description, Presence presence);
    // Takes every positional word from here on; required means at least one.
    CommandLine& addPositionalList(std::vector<std::string>& values, std::string hint, std::string description,
                                   Presence presence);

    // Parses argv[1] to argv[argc - 1]. On failure the bound variables may hold what was parsed before the
    // offending word.
    ParseResult parse(int argc, const char* const argv[]) const;

    // The help screen; the program is named by the file-name part of argv0.
    std::string helpText(std::string_view argv0) const;

private:
    enum class Kind { help, value, flag, positional };

    struct Item {
        Kind kind;
        std::vector<std::string> names;
        std::string hint;
        std::string description;
        Presence presence;
        std::vector<std::string> choices;
        std::string* value = nullptr;
        bool* flag = nullptr;
        std::vector<std::string>* list = nullptr;
    };

    const Item* findOption(std::string_view name) const;
    std::string usageForm(const Item& item) const;
    std::string rowLabel(const Item& item) const;

    std::vector<Item> items;
};

}  // namespace wpxconv::detail
