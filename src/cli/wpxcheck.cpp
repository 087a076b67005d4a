// wpxcheck: lists the lines of a G-code job that wpxconv cannot convert, or
// would store with another meaning, and verifies BGCode files and containers.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "check/bgcodeverifier.h"
#include "check/filekind.h"
#include "check/gcodecheck.h"
#include "cli/commandline.h"
#include "container/binaryfile.h"
#include "container/containerinput.h"
#include "format/bgcoderecords.h"
#include "format/messages.h"
#include "format/standardheader.h"
#include "system/inputfile.h"

using namespace wpxconv::detail;

namespace {

// Exit statuses; the worst over all files wins.
constexpr int clean = 0;
constexpr int refusedOrDamaged = 1;
constexpr int unusable = 2;

// Enough of a file's start to tell its kind: the longer master header.
constexpr std::size_t sniffedSize = std::max(masterHeaderSize, bgCodeMasterHeaderSize);
constexpr std::size_t readBlockSize = std::size_t{1} << 16;

// Hands out a file's first bytes, read to tell its kind, and then the rest
// of it. Nothing seeks back, so a pipe is read whole like a file.
class SniffedFile : public std::streambuf {
public:
    // Reads the first sniffedSize bytes of file; throws std::runtime_error
    // "Couldn't read input file." when the read fails other than at the end.
    explicit SniffedFile(std::istream& file) : rest(*file.rdbuf()), block(readBlockSize) {
        file.read(block.data(), static_cast<std::streamsize>(sniffedSize));
        if (file.bad()) throw std::runtime_error(Messages::inputNotRead);
        start.assign(block.data(), static_cast<std::size_t>(file.gcount()));
        setg(block.data(), block.data(), block.data() + start.size());
    }

    // The first sniffedSize bytes, or the whole of a shorter file.
    std::string_view firstBytes() const { return start; }

protected:
    int_type underflow() override {
        const std::streamsize got = rest.sgetn(block.data(), static_cast<std::streamsize>(block.size()));
        if (got <= 0) return traits_type::eof();
        setg(block.data(), block.data(), block.data() + got);
        return traits_type::to_int_type(block.front());
    }

private:
    std::streambuf& rest;
    std::vector<char> block;
    std::string start;
};

int checkFile(const std::string& path, const GCodeChecker& checker) {
    std::ifstream file = openInputFile(path, std::ios::binary);
    if (!file.good()) {
        std::cerr << "wpxcheck: cannot read " << path << '\n';
        return unusable;
    }
    SniffedFile sniffed(file);
    std::istream input(&sniffed);
    const std::string_view start = sniffed.firstBytes();
    const FileKind kind = kindOfFile(path, reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
    if (kind == FileKind::gcode) return checker.check(input, path, std::cout).refused > 0 ? refusedOrDamaged : clean;
    const BGCodeVerifier verifier;
    if (kind == FileKind::bgcode) return verifier.reportStreamFile(input, path, std::cout) ? clean : refusedOrDamaged;
    // A file is read again where the sections lie; what cannot be read twice is held whole.
    std::error_code notRegular;
    if (std::filesystem::is_regular_file(path, notRegular)) {
        ContainerInput container(path);
        return verifier.reportContainer(container, path, std::cout) ? clean : refusedOrDamaged;
    }
    BinaryFile bytes;
    bytes.loadFile(input);
    return verifier.reportContainer(bytes.takeData(), path, std::cout) ? clean : refusedOrDamaged;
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
    if (help) {
        std::cout << commandLine.helpText(argc > 0 ? argv[0] : "") << std::endl;
        return clean;
    }
    if (!parsed) {
        std::cerr << parsed.message << std::endl;
        return unusable;
    }
    std::uint64_t listLimit = 0;
    const auto [end, error] = std::from_chars(maxText.data(), maxText.data() + maxText.size(), listLimit);
    if (error != std::errc() || end != maxText.data() + maxText.size()) {
        std::cerr << "wpxcheck: --max needs a whole number, not '" << maxText << "'" << std::endl;
        return unusable;
    }

    const GCodeChecker checker(listLimit, quiet);
    int status = clean;
    for (const std::string& path : files) {
        try {
            status = std::max(status, checkFile(path, checker));
        } catch (const std::exception& failure) {
            std::cerr << "wpxcheck: " << path << ": " << failure.what() << std::endl;
            status = unusable;
        }
    }
    return status;
}
