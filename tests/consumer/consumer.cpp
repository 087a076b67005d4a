// Uses each part of the installed interface once and prints what it got. It
// writes its files into the directory it is given.

#include <wpxconv/version.h>
#include <wpxconv/wpxconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The percentages a call reports, told as the header promises them ("in
// order, the last one 100") or listed where they are not.
class ProgressRecord {
public:
    wpxconv::Settings settings(unsigned threads) {
        return {threads, [this](int percent) {
                    percents.push_back(percent);
                    return true;
                }};
    }

    std::string summary() const {
        if (!percents.empty() && std::is_sorted(percents.begin(), percents.end()) && percents.back() == 100) {
            return "in order up to 100";
        }
        std::string listed = "out of order:";
        for (const int percent : percents) listed += ' ' + std::to_string(percent);
        return listed;
    }

private:
    std::vector<int> percents;
};

void printError(const wpxconv::Error& error) {
    std::cout << "error " << static_cast<int>(error.code()) << " at line " << error.line() << ": " << error.what()
              << '\n';
}

void writeFile(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::cerr << "usage: consumer DIRECTORY\n";
        return 2;
    }
    const std::filesystem::path directory = argv[1];

    // The library it runs with, against the header it was built with.
    std::cout << "version " << wpxconv::version() << ' ' << wpxconv::versionNumber() << ", the header's: "
              << (wpxconv::version() == WPXCONV_VERSION_STRING && wpxconv::versionNumber() == WPXCONV_VERSION_NUMBER)
              << '\n';

    // The same bytes on the calling thread alone and on every core.
    ProgressRecord encoding;
    const Bytes bgcode = wpxconv::encode("G1 X10.5 ; move\n", encoding.settings(1));
    std::cout << "encode: " << encoding.summary()
              << ", the same on every core: " << (bgcode == wpxconv::encode("G1 X10.5 ; move\n", {.threads = 0}))
              << '\n';
    ProgressRecord decoding;
    std::cout << wpxconv::decode(bgcode, decoding.settings(0));
    std::cout << "decode: " << decoding.summary() << '\n';

    // A container in memory, read back and handed around.
    const Bytes preview = {0x89, 'P', 'N', 'G'};
    const std::string_view metadata = "1;2;PLA;b;c;3;d;e;4;5;f;g;1.5;6;h;i;2.5;7";
    const wpxconv::PreviewBytes previews = {preview, preview, preview, preview};
    ProgressRecord packing;
    const Bytes container = wpxconv::pack("G28\n", metadata, previews, true, packing.settings(1));
    std::cout << "pack: " << packing.summary() << '\n';
    ProgressRecord unpacking;
    const wpxconv::Container unpacked = wpxconv::unpack(container, unpacking.settings(0));
    std::cout << "unpack: " << unpacking.summary() << '\n';
    wpxconv::Container copied(unpacked);
    wpxconv::Container plain = wpxconv::unpack(wpxconv::pack("G28\n", metadata, previews, false));
    std::cout << "container: " << plain.compressed();
    plain = copied;
    std::cout << ' ' << plain.compressed();
    wpxconv::Container moved(std::move(copied));
    plain = std::move(moved);
    std::cout << ' ' << plain.metadata().size() << ' ' << std::get<std::string>(plain.metadata()[2]) << ' '
              << plain.previews().size() << ' ' << plain.previews()[3].size() << '\n'
              << plain.gcode({.threads = 1});

    // Failures, with their code and line: a line the format cannot store, and a cancel.
    try {
        wpxconv::encode("G28\nM84 X Y E\n", {.threads = 1});
    } catch (const wpxconv::Error& error) {
        printError(error);
    }
    const wpxconv::ProgressFunction cancel = [](int) { return false; };
    try {
        wpxconv::encode("G28\n", {.threads = 0, .progress = cancel});
    } catch (const wpxconv::Error& error) {
        printError(error);
    }

    // The same stream from pieces cut inside a line, and its text from pieces cut inside an entry.
    Bytes streamed;
    const wpxconv::BGCodeSink collectStream = [&streamed](std::span<const std::uint8_t> piece) {
        streamed.insert(streamed.end(), piece.begin(), piece.end());
    };
    wpxconv::Encoder encoder(collectStream, {.threads = 0});
    wpxconv::Encoder feeding(std::move(encoder));
    feeding.feed("G1 X1");
    feeding.feed("0.5 ; mo");
    encoder = std::move(feeding);
    encoder.feed("ve\n");
    encoder.finish();
    std::cout << "encoder: " << (streamed == bgcode) << '\n';

    std::string text;
    const wpxconv::TextSink collectText = [&text](std::string_view piece) { text.append(piece); };
    const std::span<const std::uint8_t> stream(bgcode);
    wpxconv::Decoder decoder(collectText, {.threads = 1});
    wpxconv::Decoder feedingText(std::move(decoder));
    feedingText.feed(stream.first(stream.size() - 3));
    decoder = std::move(feedingText);
    decoder.feed(stream.last(3));
    decoder.finish();
    std::cout << text;
    try {
        wpxconv::Decoder cut([](std::string_view) {});
        cut.feed(stream.first(stream.size() - 1));
        cut.finish();
    } catch (const wpxconv::Error& error) {
        printError(error);
    }

    // Whole runs on files: a container, its text and screenshot, and a BGCode file.
    writeFile(directory / "job.gcode", "G28\nG1 X10.5 ; move\n");
    writeFile(directory / "job.meta", metadata);
    wpxconv::Job packJob;
    packJob.mode = wpxconv::Mode::wpx;
    packJob.output = (directory / "job.wpx").string();
    packJob.input = (directory / "job.gcode").string();
    packJob.metadata = (directory / "job.meta").string();
    for (std::size_t i = 0; i < wpxconv::previewCount; ++i) {
        packJob.previews[i] = (directory / ("preview" + std::to_string(i + 1) + ".png")).string();
        writeFile(packJob.previews[i], std::string(preview.begin(), preview.end()));
    }
    packJob.compress = true;
    ProgressRecord converting;
    wpxconv::convert(packJob, converting.settings(0));
    std::cout << "convert: " << converting.summary() << '\n';

    wpxconv::Job unpackJob;
    unpackJob.mode = wpxconv::Mode::gcode;
    unpackJob.output = (directory / "job.wpx.gcode").string();
    unpackJob.input = packJob.output;
    unpackJob.screenshot = (directory / "screenshot.png").string();
    wpxconv::convert(unpackJob, {.threads = 1});
    std::cout << readFile(unpackJob.output)
              << "screenshot: " << (readFile(unpackJob.screenshot) == std::string(preview.begin(), preview.end()))
              << '\n';

    wpxconv::Job encodeJob;
    encodeJob.mode = wpxconv::Mode::bgcode;
    encodeJob.output = (directory / "job.bgcode").string();
    encodeJob.input = packJob.input;
    wpxconv::convert(encodeJob);
    const std::string written = readFile(encodeJob.output);
    std::cout << "bgcode file: "
              << (Bytes(written.begin(), written.end()) == wpxconv::encode(readFile(encodeJob.input))) << '\n';
    return 0;
}
