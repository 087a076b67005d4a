#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "bytes.h"
#include "container/binaryfile.h"
#include "container/binaryfilesource.h"
#include "container/binaryloader.h"
#include "scratchdir.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

TEST(BinaryFile, LoadsEveryByteUnchanged) {
    ScratchDir dir;
    // Zeros, carriage returns, line feeds and 0x1A are the bytes that a text-mode or string-based
    // read could change or stop at.
    Bytes content = {0x00, 0x0D, 0x0A, 0xFF, 0x1A, 0x00, 0x0A, 0x0D};
    for (int i = 0; i < 200000; ++i) content.push_back(static_cast<std::uint8_t>(i * 7));
    std::ifstream input(dir.write("data.bin", content), std::ios::binary);
    BinaryFile file;
    file.loadFile(input);
    EXPECT_EQ(file.getByteSize(), content.size());
    EXPECT_EQ(file.getData(), content);
    EXPECT_EQ(file.takeData(), content);
    EXPECT_EQ(file.getByteSize(), 0u);
}

TEST(BinaryFile, EmptyFileIsZeroBytes) {
    ScratchDir dir;
    std::ifstream input(dir.write("empty", ""), std::ios::binary);
    BinaryFile file;
    file.loadFile(input);
    EXPECT_EQ(file.getByteSize(), 0u);
}

TEST(BinaryFile, SecondLoadReplacesTheFirst) {
    std::istringstream first("first"), second("2nd");
    BinaryFile file;
    file.loadFile(first);
    file.loadFile(second);
    EXPECT_EQ(file.getData(), bytesOf("2nd"));
}

TEST(BinaryFile, RefusesStreamsThatAreNotGood) {
    std::ifstream missing("/nonexistent/file", std::ios::binary);
    std::istringstream atEnd("data");
    // With eofbit alone good() is false but fail() is not, so testing the stream as a boolean
    // would let this one through.
    atEnd.setstate(std::ios::eofbit);
    for (std::istream* input : {static_cast<std::istream*>(&missing), static_cast<std::istream*>(&atEnd)}) {
        BinaryFile file;
        EXPECT_THAT([&] { file.loadFile(*input); },
                    ThrowsMessage<std::invalid_argument>(StrEq("Couldn't open binary file source.")));
    }
}

TEST(BinaryLoader, AppendsFromTheCurrentPosition) {
    std::istringstream input("abcdef");
    // Reading starts at 'c', and "xy" must survive in front of it.
    input.seekg(2);
    Bytes output = bytesOf("xy");
    BinaryLoader().loadBinary(input, output);
    EXPECT_EQ(output, bytesOf("xycdef"));
}

constexpr std::uint64_t mebibyte = std::uint64_t{1} << 20;

// Bytes that differ from their neighbours, so a piece copied twice or out of place shows.
Bytes patternOf(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
    return bytes;
}

// What one copy sent, and the largest piece it sent at once.
struct Copied {
    Bytes bytes;
    std::size_t largestPiece = 0;
};

Copied copyOf(const BinaryFileSource& source) {
    Copied copied;
    source.copyTo([&](const std::uint8_t* piece, std::size_t size) {
        copied.bytes.insert(copied.bytes.end(), piece, piece + size);
        copied.largestPiece = std::max(copied.largestPiece, size);
    });
    return copied;
}

// A pipe that a thread fills with content and then closes, read through a path of its own.
class FilledPipe {
public:
    explicit FilledPipe(Bytes content) : content(std::move(content)) {
        // A reader that stops early must end the writer, not the test.
        std::signal(SIGPIPE, SIG_IGN);
        if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
        writer = std::thread([this] {
            for (std::size_t sent = 0; sent < this->content.size();) {
                const ssize_t written = write(ends[1], this->content.data() + sent, this->content.size() - sent);
                if (written <= 0) break;
                sent += static_cast<std::size_t>(written);
            }
            close(ends[1]);
        });
    }
    ~FilledPipe() {
        close(ends[0]);
        writer.join();
    }
    std::string path() const { return "/dev/fd/" + std::to_string(ends[0]); }

private:
    Bytes content;
    int ends[2] = {-1, -1};
    std::thread writer;
};

struct SourceCase {
    const char* title;
    enum class Input { regularFile, pipe, namedPath } input;
    std::uint64_t size;     // of the file or what the pipe is given
    const char* namedPath;  // Input::namedPath only
    bool refused;
};

void PrintTo(const SourceCase& testCase, std::ostream* os) { *os << testCase.title; }

class BinaryFileSources : public testing::TestWithParam<SourceCase> {};

TEST_P(BinaryFileSources, CopyWhatTheyReadOrAreRefused) {
    const SourceCase& testCase = GetParam();
    ScratchDir dir;
    const Bytes content = patternOf(static_cast<std::size_t>(testCase.size));
    std::optional<FilledPipe> pipe;
    std::string path = testCase.namedPath != nullptr ? testCase.namedPath : "";
    if (testCase.input == SourceCase::Input::regularFile) path = dir.write("preview.png", content);
    if (testCase.input == SourceCase::Input::pipe) path = pipe.emplace(content).path();

    BinaryFileSource source(path);
    if (testCase.refused) {
        EXPECT_THAT([&] { source.load(); },
                    ThrowsMessage<std::invalid_argument>(StrEq("Couldn't open binary file source.")));
        return;
    }
    source.load();
    EXPECT_EQ(source.byteSize(), content.size());
    const Copied copied = copyOf(source);
    EXPECT_TRUE(copied.bytes == content);
    EXPECT_LE(copied.largestPiece, BinaryFileSource::copyPieceSize);
    // A second copy reads a regular file again from its start.
    EXPECT_TRUE(copyOf(source).bytes == content);
}

using Input = SourceCase::Input;
// The bound on what a pipe may give: 64 MiB, taken whole, one byte more refused.
constexpr std::uint64_t heldBound = 64 * mebibyte;

INSTANTIATE_TEST_SUITE_P(
    Rows, BinaryFileSources,
    testing::Values(SourceCase{"empty file", Input::regularFile, 0, nullptr, false},
                    SourceCase{"small file", Input::regularFile, 1000, nullptr, false},
                    // Two pieces of 1 MiB and part of a third.
                    SourceCase{"file of several pieces", Input::regularFile, 2 * mebibyte + 3, nullptr, false},
                    SourceCase{"file over the bound of a pipe", Input::regularFile, heldBound + 1, nullptr, false},
                    SourceCase{"empty pipe", Input::pipe, 0, nullptr, false},
                    SourceCase{"pipe of several pieces", Input::pipe, 2 * mebibyte + 3, nullptr, false},
                    SourceCase{"pipe of the bound", Input::pipe, heldBound, nullptr, false},
                    SourceCase{"pipe one byte over the bound", Input::pipe, heldBound + 1, nullptr, true},
                    SourceCase{"endless device", Input::namedPath, 0, "/dev/zero", true},
                    SourceCase{"empty device", Input::namedPath, 0, "/dev/null", false},
                    SourceCase{"directory", Input::namedPath, 0, "/", true},
                    SourceCase{"missing file", Input::namedPath, 0, "/nonexistent/preview.png", true}));

TEST(BinaryFileSource, RegularFileChangedSinceItWasMeasuredIsRefused) {
    const Bytes content = patternOf(3 * mebibyte);
    struct Change {
        const char* title;
        std::uint64_t newSize;
    };
    for (const Change& change : {Change{"grown by a byte", content.size() + 1},
                                 Change{"shrunk by a byte", content.size() - 1}, Change{"emptied", 0}}) {
        SCOPED_TRACE(change.title);
        ScratchDir dir;
        const std::string path = dir.write("preview.png", content);
        BinaryFileSource source(path);
        source.load();
        std::filesystem::resize_file(path, change.newSize);
        EXPECT_THAT([&] { copyOf(source); },
                    ThrowsMessage<std::invalid_argument>(StrEq("Couldn't open binary file source.")));
    }
}

TEST(BinaryFileSource, KeepsItsBytesWhenMoved) {
    const Bytes content = patternOf(5000);
    ScratchDir dir;
    const std::string filePath = dir.write("preview.png", content);
    FilledPipe pipe(content);
    const auto viewed = [&] { return std::make_unique<BinaryFileSource>(content); };
    const auto fromFile = [&] {
        auto source = std::make_unique<BinaryFileSource>(filePath);
        source->load();
        return source;
    };
    const auto fromPipe = [&] {
        auto source = std::make_unique<BinaryFileSource>(pipe.path());
        source->load();
        return source;
    };
    for (const auto& make : {std::function(viewed), std::function(fromFile), std::function(fromPipe)}) {
        std::unique_ptr<BinaryFileSource> original = make();
        BinaryFileSource moved;
        moved = std::move(*original);
        // Gone, the source moved from must not take along what it gave away (the open file).
        original.reset();
        EXPECT_EQ(moved.byteSize(), content.size());
        EXPECT_TRUE(copyOf(moved).bytes == content);
    }
    EXPECT_EQ(BinaryFileSource().byteSize(), 0u);
}

}  // namespace
