/*
 * Matches command-line words against a list of declared items and builds the help text from the
 * same list. The add functions store pointers to the caller's variables, and parse writes through
 * them as it goes, so the variables must still exist when it runs. The order of adding decides
 * which positional gets which word, and the order of the help rows. parse stops at the first
 * error, and values written before it stay written.
 */
#include "cli/commandline.h"

#include <algorithm>
#include <map>

namespace wpxconv::detail {

namespace {

// Descriptions start after the indent, 23 label columns and one space, which is column 26 counted
// from 0.
constexpr std::size_t labelWidth = 23;
const std::string rowIndent = "  ";

// A lone "-" is not an option, so it can be given as a positional or as an option's value. Any
// longer word with a leading dash counts as an option, even "-5".
bool looksLikeOption(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += separator;
        text += part;
    }
    return text;
}

CommandLine::ParseResult failure(std::string message) {
    return {CommandLine::ParseResult::Outcome::error, std::move(message)};
}

}  // namespace

CommandLine& CommandLine::addHelp(bool& helpFlag, std::vector<std::string> names, std::string description) {
    items.push_back(
        {Kind::help, std::move(names), {}, std::move(description), Presence::optional, {}, nullptr, &helpFlag});
    return *this;
}

CommandLine& CommandLine::addValueOption(std::string& value, std::vector<std::string> names, std::string hint,
                                         std::string description, Presence presence, std::vector<std::string> choices) {
    items.push_back({Kind::value, std::move(names), std::move(hint), std::move(description), presence,
                     std::move(choices), &value, nullptr});
    return *this;
}

CommandLine& CommandLine::addFlagOption(bool& flag, std::vector<std::string> names, std::string description) {
    items.push_back({Kind::flag, std::move(names), {}, std::move(description), Presence::optional, {}, nullptr, &flag});
    return *this;
}

CommandLine& CommandLine::addPositional(std::string& value, std::string hint, std::string description,
                                        Presence presence) {
    items.push_back({Kind::positional, {}, std::move(hint), std::move(description), presence, {}, &value, nullptr});
    return *this;
}

// The list takes all the positional words from its turn on, so a positional added after it never
// receives one.
CommandLine& CommandLine::addPositionalList(std::vector<std::string>& values, std::string hint, std::string description,
                                            Presence presence) {
    items.push_back(
        {Kind::positional, {}, std::move(hint), std::move(description), presence, {}, nullptr, nullptr, &values});
    return *this;
}

// Returns a pointer into items, which another add call may invalidate, or null for an unknown
// name.
const CommandLine::Item* CommandLine::findOption(std::string_view name) const {
    for (const auto& item : items) {
        if (std::find(item.names.begin(), item.names.end(), name) != item.names.end()) return &item;
    }
    return nullptr;
}

CommandLine::ParseResult CommandLine::parse(int argc, const char* const argv[]) const {
    // Counts are kept by the item's address, so all the names of one option share a count. A
    // lookup of an item not seen yet gives 0.
    std::map<const Item*, int> timesGiven;
    auto nextPositional = items.begin();

    for (int index = 1; index < argc; ++index) {
        const std::string_view word = argv[index];

        if (!looksLikeOption(word)) {
            // The search starts at the current item itself, so a list is found again for each
            // further word, while a single positional is stepped over once it is filled.
            nextPositional = std::find_if(nextPositional, items.end(),
                                          [](const Item& item) { return item.kind == Kind::positional; });
            if (nextPositional == items.end()) return failure("Unrecognized token: " + std::string(word));
            ++timesGiven[&*nextPositional];
            if (nextPositional->list != nullptr) {
                nextPositional->list->emplace_back(word);
            } else {
                *nextPositional->value = word;
                ++nextPositional;
            }
            continue;
        }

        const auto equalsAt = word.find('=');
        // Only the first '=' separates, so "--name=a=b" has the value "a=b". With no '=' the whole
        // word is the name.
        const std::string_view name = word.substr(0, equalsAt);
        const Item* option = findOption(name);
        // The null test comes first, which keeps unknown names out of the map. A repeated option
        // is refused instead of replacing the earlier value.
        if (option == nullptr || timesGiven[option] > 0) return failure("Unrecognized token: " + std::string(word));

        if (option->kind == Kind::help || option->kind == Kind::flag) {
            if (equalsAt != std::string_view::npos) return failure("Unrecognized token: " + std::string(word));
            *option->flag = true;
            // Help ends the parsing at once, so it works even when required items are missing, and
            // the words after it are not looked at.
            if (option->kind == Kind::help) return {ParseResult::Outcome::help, {}};
        } else {
            std::string_view value;
            if (equalsAt != std::string_view::npos) {
                // Taken as it stands, so this form allows an empty value or one with a leading
                // dash.
                value = word.substr(equalsAt + 1);
            } else if (index + 1 < argc && !looksLikeOption(argv[index + 1])) {
                // The next word is used only if it does not look like an option, so a forgotten
                // value does not swallow the option after it. Advancing index keeps the word from
                // being read again as a positional.
                value = argv[++index];
            } else {
                return failure("Expected argument following " + std::string(word));
            }
            const auto& choices = option->choices;
            if (!choices.empty() && std::find(choices.begin(), choices.end(), value) == choices.end()) {
                return failure("Value '" + std::string(value) +
                               "' not expected. Allowed values are: " + joined(choices, ", "));
            }
            *option->value = value;
        }
        ++timesGiven[option];
    }

    // Runs only after all words are read; of several missing items, the one added first is named.
    for (const auto& item : items) {
        if (item.presence == Presence::required && timesGiven[&item] == 0) {
            return failure("Expected: " + usageForm(item));
        }
    }
    return {};
}

std::string CommandLine::usageForm(const Item& item) const {
    if (item.kind == Kind::positional) return "<" + item.hint + ">" + (item.list != nullptr ? "..." : "");
    std::string form = joined(item.names, "|");
    if (!item.hint.empty()) form += " <" + item.hint + ">";
    return form;
}

std::string CommandLine::rowLabel(const Item& item) const {
    if (item.kind == Kind::positional) return "<" + item.hint + ">";
    std::string label = joined(item.names, ", ");
    if (!item.hint.empty()) label += " <" + item.hint + ">";
    return label;
}

std::string CommandLine::helpText(std::string_view argv0) const {
    // Both separators are accepted, so the directory is dropped from Windows paths as well.
    const auto nameStart = argv0.find_last_of("/\\");
    const std::string_view program = nameStart == std::string_view::npos ? argv0 : argv0.substr(nameStart + 1);

    std::string text = "USAGE:\n" + rowIndent + std::string(program);
    for (const auto& item : items) {
        const std::string form = usageForm(item);
        text += item.presence == Presence::required ? " " + form : " [" + form + "]";
    }
    text += "\n\n";

    // The help option's description stands as a paragraph of its own; its row stays empty.
    for (const auto& item : items) {
        if (item.kind == Kind::help) text += item.description + "\n\n";
    }

    text += "OPTIONS, ARGUMENTS:\n";
    for (const auto& item : items) {
        const std::string label = rowLabel(item);
        const std::string description = item.kind == Kind::help ? std::string() : item.description;
        text += rowIndent + label;
        // A label over 23 characters gets a line to itself, and its description goes on the next
        // line at the same column as the others. A label of 10 is padded with 14 spaces, one of
        // exactly 23 with a single space.
        if (label.size() > labelWidth) {
            text += "\n" + rowIndent + std::string(labelWidth + 1, ' ');
        } else {
            text += std::string(labelWidth - label.size() + 1, ' ');
        }
        text += description + "\n";
    }
    return text;
}

}  // namespace wpxconv::detail
