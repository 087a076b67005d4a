#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "format/bgcoderecords.h"
#include "format/endianess.h"
#include "format/entrychecks.h"
#include "format/fletcher16.h"
#include "format/serialize.h"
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

// Entries of every size a command can have and comments around the word
// sizes, with random bytes or all 0xFF (the sums' largest carries); byte 0
// and 1 as a header of that kind has them.
std::vector<Bytes> entriesOfEverySize() {
    std::mt19937 random(20261222);
    std::vector<Bytes> entries;
    for (int fill : {-1, 0xFF}) {
        const auto filled = [&](std::size_t size) {
            Bytes entry(size);
            for (auto& byte : entry) byte = static_cast<std::uint8_t>(fill < 0 ? random() : fill);
            return entry;
        };
        for (std::size_t count = 0; count <= 15; ++count) {
            Bytes entry = filled(4 + 5 * count);
            entry[1] = static_cast<std::uint8_t>(count << 4 | (count % 4));  // a command of count arguments
            entries.push_back(entry);
        }
        for (std::size_t length : {0u, 1u, 3u, 4u, 5u, 11u, 12u, 13u, 300u, 65535u}) {
            Bytes entry = filled(4 + length);
            entry[1] = 0x0F;  // a comment
            entries.push_back(entry);
        }
    }
    return entries;
}

TEST(EntryChecks, TheExpectedNibbleIsThatOfTheFletcherSumOfTheCoveredBytes) {
    for (const Bytes& entry : entriesOfEverySize()) {
        SCOPED_TRACE(std::to_string(entry.size()) + " bytes from " + toHex(Bytes(entry.begin(), entry.begin() + 4)));
        // A comment's sum leaves out byte 0; a command's its last byte, and takes the nibble as 0.
        Bytes covered;
        if ((entry[1] & 0x0F) == 0x0F) {
            covered.assign(entry.begin() + 1, entry.end());
        } else {
            covered.assign(entry.begin(), entry.end() - 1);
            covered[0] &= 0xF0;
        }
        const unsigned expected = fletcher16(covered.data(), covered.size()) & 0x0F;
        EXPECT_EQ(expectedChecksumNibble(entry.data(), entry.size()), expected);
    }
}

TEST(EntryChecks, TheQuickCheckAgreesWithTheFindingOfTheFault) {
    std::mt19937 random(7);
    for (Bytes entry : entriesOfEverySize()) {
        // Sound, then broken one bit at a time, in its first bytes and in its last.
        entry[0] = static_cast<std::uint8_t>(0xC0 | expectedChecksumNibble(entry.data(), entry.size()));
        for (std::size_t at = headerRecordSize; (entry[1] & 0x0F) != 0x0F && at < entry.size(); at += 5) {
            entry[at] = static_cast<std::uint8_t>(0x80 + random() % 26);
        }
        if ((entry[1] & 0x0F) == 0x0F)
            std::replace(entry.begin() + 4, entry.end(), std::uint8_t{0xEA}, std::uint8_t{0});
        entry[0] = static_cast<std::uint8_t>(0xC0 | expectedChecksumNibble(entry.data(), entry.size()));
        SCOPED_TRACE(std::to_string(entry.size()) + " bytes");
        ASSERT_TRUE(isSoundEntry(entry.data(), entry.size()));
        ASSERT_EQ(findEntryFault(entry.data(), entry.size()).fault, EntryFault::none);
        for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{4}, entry.size() - 1}) {
            for (int bit = 0; bit < 8 && at < entry.size(); ++bit) {
                Bytes flipped = entry;
                flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
                if ((flipped[1] & 0x0F) != (entry[1] & 0x0F)) continue;  // another size: another entry
                EXPECT_EQ(isSoundEntry(flipped.data(), flipped.size()),
                          findEntryFault(flipped.data(), flipped.size()).fault == EntryFault::none)
                    << "bit " << bit << " of byte " << at;
            }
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
    EXPECT_EQ(bgCodeMasterHeader(), bgcodeMasterHeader());
}

TEST(BGCodeMasterHeader, SignatureCheckWantsTheSignatureAndItsZeroByte) {
    const struct {
        const char* bytes;
        bool isBGCode;
    } cases[] = {
        {"42 47 43 4F 44 45 0A 00", true},                          // "BGCODE\n" and the zero byte: all it looks at
        {"42 47 43 4F 44 45 0A 00 01 00 00 00 00 00 00 00", true},  // a whole master header
        {"42 47 43 4F 44 45 0A 00 02", true},  // another version: still told as BGCode, then refused for it
        {"42 47 43 4F 44 45 0A", false},       // the zero byte missing
        {"42 47 43 4F 44 45 0A 01", false},    // not a zero byte
        {"62 67 63 6F 64 65 0A 00", false},    // "bgcode\n"
        {"42 47 43 4F 44 45 0D 00", false},    // a carriage return for the line feed
        {"", false},
    };
    for (const auto& testCase : cases) {
        const Bytes bytes = hexBytes(testCase.bytes);
        EXPECT_EQ(startsWithBGCodeSignature(bytes.data(), bytes.size()), testCase.isBGCode) << testCase.bytes;
    }
}

// Header records from the layout: byte 0 is the kind in bits 7-5 (6 for a
// header, so 0xC0), the reserved bit 4 and the checksum nibble in bits 3-0;
// byte 1 the argument count in bits 7-4 and the code in bits 3-0; then the
// number, big-endian.
struct HeaderImage {
    const char* title;
    HeaderFields fields;
    const char* bytes;
};

const HeaderImage headerImages[] = {
    {"G1 with 2 arguments", {.argumentCount = 2, .code = 0, .number = 1}, "C0 20 00 01"},
    {"its nibble 0xC, as G1 X10.5 Y-3 sums", {.checksumNibble = 0xC, .argumentCount = 2, .number = 1}, "CC 20 00 01"},
    {"M104 S200", {.checksumNibble = 8, .argumentCount = 1, .code = 1, .number = 104}, "C8 11 00 68"},
    {"T1", {.checksumNibble = 2, .code = 2, .number = 1}, "C2 02 00 01"},
    {"D65535 with 15 arguments", {.argumentCount = 15, .code = 3, .number = 65535}, "C0 F3 FF FF"},
    {"a comment of 65535 bytes", {.checksumNibble = 0xF, .code = commentCode, .number = 0xFFFF}, "CF 0F FF FF"},
    {"a comment of 258 bytes", {.code = commentCode, .number = 0x0102}, "C0 0F 01 02"},
    {"the reserved bit", {.reserved = 1}, "D0 00 00 00"},
    {"an argument's kind", {.kind = dataCodeID}, "80 00 00 00"},
    {"every bit set",
     {.kind = 7, .reserved = 1, .checksumNibble = 15, .argumentCount = 15, .code = 15, .number = 0xFFFF},
     "FF FF FF FF"},
    {"every bit clear", {.kind = 0}, "00 00 00 00"},
};

void expectSameHeaderFields(const HeaderFields& read, const HeaderFields& expected) {
    EXPECT_EQ(read.kind, expected.kind);
    EXPECT_EQ(read.reserved, expected.reserved);
    EXPECT_EQ(read.checksumNibble, expected.checksumNibble);
    EXPECT_EQ(read.argumentCount, expected.argumentCount);
    EXPECT_EQ(read.code, expected.code);
    EXPECT_EQ(read.number, expected.number);
}

Bytes storedHeader(const HeaderFields& fields) {
    Bytes stored(headerRecordSize);
    serializeHeader(packHeader(fields), stored.data());
    return stored;
}

TEST(HeaderRecord, KnownImagesBothWays) {
    for (const HeaderImage& image : headerImages) {
        SCOPED_TRACE(image.title);
        EXPECT_EQ(toHex(storedHeader(image.fields)), image.bytes);
        expectSameHeaderFields(readHeader(hexBytes(image.bytes).data()), image.fields);
    }
}

TEST(HeaderRecord, EveryValueOfEveryFieldIsReadBackAndTouchesNoOther) {
    // Each field walks its whole range while the others hold values of their own.
    const HeaderFields others = {
        .kind = 5, .reserved = 0, .checksumNibble = 0xA, .argumentCount = 3, .code = 1, .number = 0x1234};
    const auto roundTrip = [](const HeaderFields& fields) {
        const Bytes stored = storedHeader(fields);
        expectSameHeaderFields(readHeader(stored.data()), fields);
    };
    for (std::uint8_t value = 0; value < 8; ++value) {
        HeaderFields fields = others;
        fields.kind = value;
        roundTrip(fields);
    }
    for (std::uint8_t value = 0; value < 2; ++value) {
        HeaderFields fields = others;
        fields.reserved = value;
        roundTrip(fields);
    }
    for (std::uint8_t value = 0; value < 16; ++value) {
        SCOPED_TRACE(static_cast<int>(value));
        HeaderFields fields = others;
        fields.checksumNibble = value;
        roundTrip(fields);
        fields = others;
        fields.argumentCount = value;
        roundTrip(fields);
        fields = others;
        fields.code = value;
        roundTrip(fields);
    }
    for (const std::uint16_t value : {0x0000, 0x0001, 0x00FF, 0x0100, 0xFF00, 0x8001, 0xFFFF}) {
        HeaderFields fields = others;
        fields.number = value;
        roundTrip(fields);
    }
}

TEST(HeaderRecord, AFieldTooWideForItsBitsIsCutAndSpillsIntoNoOther) {
    // A sixteenth argument is counted as 0 before the line is refused for it.
    HeaderFields fields = {.checksumNibble = 0x3, .argumentCount = 16, .code = 1, .number = 7};
    EXPECT_EQ(toHex(storedHeader(fields)), "C3 01 00 07");
    fields = {.kind = 0xFF, .reserved = 0xFF, .checksumNibble = 0xFF, .argumentCount = 0xFF, .code = 0xFF};
    EXPECT_EQ(toHex(storedHeader(fields)), "FF FF 00 00");
}

TEST(HeaderRecord, TheChecksumNibbleIsTheLowFourBitsAndReplacesOnlyItself) {
    EXPECT_EQ(checksumNibbleOf(0x4C27), 0x7);  // fletcher16 of "abc"
    EXPECT_EQ(checksumNibbleOf(0xFF), 0xF);
    EXPECT_EQ(checksumNibbleOf(0x30), 0x0);
    HeaderBGCodeWPX header = packHeader({.reserved = 1, .checksumNibble = 0x5, .argumentCount = 2, .number = 1});
    setChecksumNibble(header, 0xA);
    Bytes stored(headerRecordSize);
    serializeHeader(header, stored.data());
    EXPECT_EQ(toHex(stored), "DA 20 00 01");
    setChecksumNibble(header, 0x1F);  // cut to its 4 bits
    serializeHeader(header, stored.data());
    EXPECT_EQ(toHex(stored), "DF 20 00 01");
}

TEST(HeaderRecord, AnEntryIsItsHeaderAndTheCommentOrTheArguments) {
    EXPECT_EQ(entrySizeOf({.argumentCount = 0, .code = 0, .number = 28}), 4u);           // G28
    EXPECT_EQ(entrySizeOf({.argumentCount = 3, .code = 0, .number = 1}), 4u + 3 * 5);    // G1 X Y E
    EXPECT_EQ(entrySizeOf({.argumentCount = 15, .code = 1, .number = 65535}), 4u + 75);  // the most arguments
    EXPECT_EQ(entrySizeOf({.code = commentCode, .number = 0}), 4u);                      // ";"
    EXPECT_EQ(entrySizeOf({.code = commentCode, .number = 65535}), 4u + 65535);
    // A comment's length alone counts, whatever a damaged count says.
    EXPECT_EQ(entrySizeOf({.argumentCount = 2, .code = commentCode, .number = 3}), 4u + 3);
}

// Argument records from the layout: byte 0 is the kind in bits 7-5 (4 for an
// argument, so 0x80) and the letter less 'A' in bits 4-0; then the value as
// a big-endian IEEE-754 single.
struct ArgumentImage {
    const char* title;
    ArgumentFields fields;
    const char* bytes;
};

const ArgumentImage argumentImages[] = {
    {"X=1.0", {.letter = 'X', .value = 1.0f}, "97 3F 80 00 00"},  // X is 23: 0x80 | 0x17; 1.0 is 0x3F800000
    {"A=0", {.letter = 'A', .value = 0.0f}, "80 00 00 00 00"},
    {"Z=-3", {.letter = 'Z', .value = -3.0f}, "99 C0 40 00 00"},    // Z is 25; -3 is 1.5 * 2^1, negative
    {"S=200", {.letter = 'S', .value = 200.0f}, "92 43 48 00 00"},  // S is 18; 200 is 1.5625 * 2^7
    {"E=-6.5", {.letter = 'E', .value = -6.5f}, "84 C0 D0 00 00"},  // E is 4; 6.5 is 1.625 * 2^2
    {"X=10.5", {.letter = 'X', .value = 10.5f}, "97 41 28 00 00"},  // 10.5 is 1.3125 * 2^3
    {"F=-0", {.letter = 'F', .value = -0.0f}, "85 80 00 00 00"},
    {"the smallest positive float", {.letter = 'I', .value = 0x1p-149f}, "88 00 00 00 01"},
    {"a header's kind", {.kind = headerCodeID, .letter = 'B', .value = 0.0f}, "C1 00 00 00 00"},
};

void expectSameArgumentFields(const ArgumentFields& read, const ArgumentFields& expected) {
    EXPECT_EQ(read.kind, expected.kind);
    EXPECT_EQ(read.letter, expected.letter);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(read.value), std::bit_cast<std::uint32_t>(expected.value));
}

Bytes storedArgument(const ArgumentFields& fields) {
    Bytes stored(dataRecordSize);
    serializeData(packArgument(fields), stored.data());
    return stored;
}

TEST(ArgumentRecord, KnownImagesBothWays) {
    for (const ArgumentImage& image : argumentImages) {
        SCOPED_TRACE(image.title);
        EXPECT_EQ(toHex(storedArgument(image.fields)), image.bytes);
        expectSameArgumentFields(readArgument(hexBytes(image.bytes).data()), image.fields);
    }
}

TEST(ArgumentRecord, EveryLetterKindAndValueIsReadBack) {
    const float values[] = {0.0f, -0.0f, 1.0f, -1.5f, 0x1p-149f, 0x1.fffffep127f, -0x1p-126f, INFINITY};
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        for (std::uint8_t kind = 0; kind < 8; ++kind) {
            for (const float value : values) {
                SCOPED_TRACE(std::string(1, letter) + " kind " + std::to_string(kind) + " " + std::to_string(value));
                const ArgumentFields fields = {.kind = kind, .letter = letter, .value = value};
                expectSameArgumentFields(readArgument(storedArgument(fields).data()), fields);
            }
        }
    }
    // A NaN keeps its bits: the value is carried as bits, never as a float in swapped order.
    const float quietNaN = std::bit_cast<float>(0x7FC00001u);
    EXPECT_EQ(toHex(storedArgument({.letter = 'Y', .value = quietNaN})), "98 7F C0 00 01");
    EXPECT_EQ(std::bit_cast<std::uint32_t>(readArgument(hexBytes("98 7F C0 00 01").data()).value), 0x7FC00001u);
}

TEST(ArgumentRecord, LetterIndexesPastZAreReadAsTheyAre) {
    // Only a damaged record has one: 26 to 31 read as the characters after 'Z'.
    EXPECT_EQ(readArgument(hexBytes("9A 00 00 00 00").data()).letter, 'Z' + 1);
    EXPECT_EQ(readArgument(hexBytes("9F 00 00 00 00").data()).letter, 'A' + 31);
    EXPECT_EQ(readArgument(hexBytes("9F 00 00 00 00").data()).kind, dataCodeID);
}

TEST(CommentBytes, AreStoredShiftedDownBy0x20) {
    // A space is stored as 0, 'A' (0x41) as 0x21; below 0x20 the byte wraps around.
    EXPECT_EQ(storedCommentByte(' '), 0x00);
    EXPECT_EQ(storedCommentByte('A'), 0x21);
    EXPECT_EQ(storedCommentByte(';'), 0x1B);
    EXPECT_EQ(storedCommentByte('\t'), 0xE9);
    EXPECT_EQ(storedCommentByte('\0'), 0xE0);
    EXPECT_EQ(storedCommentByte(static_cast<char>(0xFF)), 0xDF);
    for (int byte = 0; byte < 256; ++byte) {
        const char character = static_cast<char>(byte);
        EXPECT_EQ(commentCharacter(storedCommentByte(character)), character) << byte;
        EXPECT_EQ(static_cast<unsigned char>(commentCharacter(static_cast<std::uint8_t>(byte))), (byte + 0x20) % 256);
    }
}

}  // namespace
