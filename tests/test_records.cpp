#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bytes.h"
#include "format/endianess.h"
#include "format/fletcher16.h"
#include "pipeline/bgcodeassembler.h"

using namespace wpxconv::detail;

namespace {

struct ChecksumCase {
    const char* bytes;
    std::uint16_t checksum;
};

TEST(Fletcher16, KnownSums) {
    const ChecksumCase cases[] = {
        {"", 0xFFFF},
        {"00", 0xFFFF},
        {"61 62 63", 0x4C27},                                // "abc"
        {"C0 20 00 01 97 41 28 00 00 98 C0 40 00", 0xF17C},  // G1 X10.5 Y-3 without its last byte
        {"C0 00 00", 0x42C0},                                // G28
        {"C0 11 00 68 92 43 48 00", 0x2C58},                 // M104 S200
        {"0F 00 03 00 48 49", 0x40A3},                       // ; hi
        {"0F 00 00", 0x2D0F},                                // ;
    };
    for (const auto& testCase : cases) {
        const Bytes data = hexBytes(testCase.bytes);
        EXPECT_EQ(fletcher16(data.data(), data.size()), testCase.checksum) << testCase.bytes;
    }
}

TEST(Fletcher16, BlocksOfTwentyMatchTheModulo255Definition) {
    // Fletcher-16 modulo 255 with the sums' zero written as 0xFF, over lengths around the block size.
    for (std::size_t length : {19u, 20u, 21u, 40u, 41u, 1000u}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        unsigned sum1 = 0xFF % 255;
        unsigned sum2 = 0xFF % 255;
        for (std::uint8_t byte : data) {
            sum1 = (sum1 + byte) % 255;
            sum2 = (sum2 + sum1) % 255;
        }
        if (sum1 == 0) sum1 = 0xFF;
        if (sum2 == 0) sum2 = 0xFF;
        EXPECT_EQ(fletcher16(data.data(), data.size()), (sum2 << 8) | sum1) << length;
    }
}

TEST(Fletcher16, LowByteAloneIsTheLowByteOfTheChecksum) {
    std::mt19937 random(20261221);
    for (std::size_t length : {0u, 1u, 2u, 3u, 19u, 20u, 21u, 79u, 255u, 256u, 1000u, 65539u}) {
        for (int fill : {-1, 0x00, 0xFF}) {  // -1: random bytes
            Bytes data(length);
            for (auto& byte : data) byte = static_cast<std::uint8_t>(fill < 0 ? random() : fill);
            EXPECT_EQ(fletcher16LowByte(data.data(), data.size()), fletcher16(data.data(), data.size()) & 0xFF)
                << length << " bytes of " << fill;
        }
    }
}

TEST(Endianess, TogglesReverseTheMemoryImage) {
    const std::uint16_t word = 0x1234;
    EXPECT_EQ(toggleWordEndianess(word), 0x3412);
    EXPECT_EQ(toggleQuadEndianess(0x11223344u), 0x44332211u);
    EXPECT_EQ(toggleQWordEndianess(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(toggleWordEndianess(toggleWordEndianess(word)), word);
    EXPECT_EQ(toggleQWordEndianess(toggleQWordEndianess(0xDEADBEEFCAFEull)), 0xDEADBEEFCAFEull);

    const float value = -3.0f;  // C0 40 00 00
    const float toggled = toggleFloatEndianess(value);
    unsigned char image[4];
    std::memcpy(image, &toggled, 4);
    EXPECT_EQ(toHex(Bytes(image, image + 4)), hostIsLittleEndian ? "C0 40 00 00" : "00 00 40 C0");
    EXPECT_EQ(toggleFloatEndianess(toggled), value);
}

TEST(Endianess, BigEndianHelpersGiveTheStoredImage) {
    const std::uint64_t stored = bigEndianQWord(0x00000000000001D0ull);
    unsigned char image[8];
    std::memcpy(image, &stored, 8);
    EXPECT_EQ(toHex(Bytes(image, image + 8)), "00 00 00 00 00 00 01 D0");

    const std::uint32_t floatBits = bigEndianFloatBits(10.5f);
    std::memcpy(image, &floatBits, 4);
    EXPECT_EQ(toHex(Bytes(image, image + 4)), "41 28 00 00");
    EXPECT_EQ(floatFromBigEndianBits(floatBits), 10.5f);
}

TEST(BGCodeMasterHeader, IsSignatureZeroVersionAndZeros) {
    ProgressHandler progress(std::cout);
    EXPECT_EQ(BGCodeAssembler(progress).addMasterHeader(), bgcodeMasterHeader());
}

}  // namespace
