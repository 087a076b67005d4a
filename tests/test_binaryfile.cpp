/*
 * Checks that a stream's bytes arrive in memory unchanged, whether a file object keeps them or a
 * loader appends them to the caller's buffer. Scratch files and string streams serve as input. The
 * held bytes can be viewed or taken, and taking them leaves the object empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bytes.h"
#include "container/binaryfile.h"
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

}  // namespace
