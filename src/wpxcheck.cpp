// wpxcheck: lists the lines of a G-code job that wpxconv cannot convert, or
// would store with another meaning, and verifies BGCode files and containers.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bgcodeverifier.h"
#include "binaryfile.h"
#include "commandline.h"
#include "constants.h"
#include "gcodecheck.h"
#include "inputfile.h"
#include "standardheader.h"

namespace {

// Exit statuses; the worst over all files wins.
constexpr int intact = 0;
constexpr int refusedOrDamaged = 1;
constexpr int unusable = 2;

enum class FileKind { gcode, bgcode, container };

// Decides by content, not by file name, and rewinds so that the caller reads from the first byte.
// Whatever matches neither binary header counts as G-code, an empty file included.
FileKind kindOf(std::istream& file) {
    char start[masterHeaderSize] = {};
    file.read(start, sizeof start);
    const auto got = static_cast<std::size_t>(file.gcount());
    // A file shorter than the header sets failbit, and seekg does nothing while that is set, so
    // the state is cleared first.
    file.clear();
    file.seekg(0);
    std::uint8_t containerHeader[masterHeaderSize];
    prepareMasterHeaderWPX(containerHeader);
    if (got == masterHeaderSize && std::memcmp(start, containerHeader, masterHeaderSize) == 0) {
        return FileKind::container;
    }
    const std::string& signature = Constants::bgCodeHeaderSignature;
    // The strict comparison makes sure that the byte after the signature was really read: start is
    // zero-filled, so a file that ends right after the signature would otherwise pass the test for
    // the zero byte.
    if (got > signature.size() && std::memcmp(start, signature.data(), signature.size()) == 0 &&
        start[signature.size()] == '\0') {
        return FileKind::bgcode;
    }
    return FileKind::gcode;
}

// G-code is checked straight from the stream, while the two binary kinds are loaded whole before
// they are verified. Exceptions are left to main, which turns them into a status for this file.
int checkFile(const std::string& path, const GCodeChecker& checker) {
    std::ifstream file = openInputFile(path, std::ios::binary);
    if (!file.good()) {
        std::cerr << "wpxcheck: cannot read " << path << '\n';
        return unusable;
    }
    const FileKind kind = kindOf(file);
    if (kind == FileKind::gcode) {
        const GCodeChecker::Counts counts = checker.check(file, path, std::cout);
        // Only refused lines change the status; whatever else the checker counts leaves the file
        // intact.
        return counts.refused > 0 ? refusedOrDamaged : intact;
    }
    BinaryFile bytes;
    bytes.loadFile(file);
    const BGCodeVerifier verifier;
    const bool whole = kind == FileKind::bgcode ? verifier.reportStreamFile(bytes.takeData(), path, std::cout)
                                                : verifier.reportContainer(bytes.takeData(), path, std::cout);
    return whole ? intact : refusedOrDamaged;
}

}  // namespace

int main(int argc, char* argv[]) {
    bool help = false;
    bool quiet = false;
    std::string maxText = "20";
    std::vector<std::string> files;
    using Presence = CommandLine::Presence;
    CommandLine commandLine;
    commandLine.addHelp(help, {"-?", "-h", "--help"}, "Display usage information.")
        .addValueOption(maxText, {"--max"}, "N", "List at most N lines of each kind (20 by default).",
                        Presence::optional)
        .addFlagOption(quiet, {"-q", "--quiet"}, "Print the summary lines only.")
        .addPositionalList(files, "file", "G-code, BGCode or WPX files to check.", Presence::required);

    const CommandLine::ParseResult parsed = commandLine.parse(argc, argv);
    // Tested before the parse result, so a request for help prints the usage and returns 0
    // whatever else parse reports.
    if (help) {
        std::cout << commandLine.helpText(argc > 0 ? argv[0] : "") << std::endl;
        return intact;
    }
    if (!parsed) {
        std::cerr << parsed.message << std::endl;
        return unusable;
    }
    std::uint64_t listLimit = 0;
    const auto [end, error] = std::from_chars(maxText.data(), maxText.data() + maxText.size(), listLimit);
    // from_chars stops at the first character that does not fit, so "20x" gives no error but
    // leaves end short of the text's end. Empty text, a sign and a number too big for 64 bits do
    // set error.
    if (error != std::errc() || end != maxText.data() + maxText.size()) {
        std::cerr << "wpxcheck: --max needs a whole number, not '" << maxText << "'" << std::endl;
        return unusable;
    }

    const GCodeChecker checker(listLimit, quiet);
    int status = intact;
    for (const std::string& path : files) {
        // Caught for each file separately, so one that fails does not keep the later ones from
        // being checked.
        try {
            status = std::max(status, checkFile(path, checker));
        } catch (const std::exception& failure) {
            std::cerr << "wpxcheck: " << path << ": " << failure.what() << std::endl;
            // No std::max is needed here, as unusable is the highest status.
            status = unusable;
        }
    }
    return status;
}
