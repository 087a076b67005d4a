/*
 * Pins down the byte layout at the front of a WPX container: a 16-byte master header followed by
 * six 32-byte descriptors, 208 bytes in all. A descriptor holds a 16-byte name, then offset and
 * size as 8-byte big-endian numbers. Tests hand section sizes to the assembler and read the
 * resulting table back at computed positions, so no container file is written.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"
#include "format/constants.h"
#include "format/standardheader.h"
#include "pipeline/assemblerwpx.h"

using namespace wpxconv::detail;

namespace {

const char* const masterHeaderHex = "57 50 58 0A 00 01 00 06 00 00 00 00 00 00 00 00";

Bytes descriptorTable(const std::vector<std::uint64_t>& sizes, bool compress) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    return AssemblerWPX(progress).generateDescriptors(sizes, compress);
}

// Does no range check: offset plus length must not pass the end of bytes.
Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<long>(offset), bytes.begin() + static_cast<long>(offset + length));
}

TEST(ContainerLayout, MasterHeaderIsFixed) {
    // Filled with a value the header does not contain, so a byte left unwritten shows up.
    Bytes header(16, 0xEE);
    prepareMasterHeaderWPX(header.data());
    EXPECT_EQ(toHex(header), masterHeaderHex);
}

TEST(ContainerLayout, WorkedExampleDescriptors) {
    const Bytes table = descriptorTable({324, 100, 200, 300, 400, 1000}, false);
    ASSERT_EQ(table.size(), 208u);
    EXPECT_EQ(toHex(slice(table, 0, 16)), masterHeaderHex);
    // The first section starts right behind the table, at 208 (0xD0), and its size 324 is 0x144.
    // The next one therefore starts at 532 (0x214).
    EXPECT_EQ(toHex(slice(table, 16, 32)),
              "4D 45 54 41 44 41 54 41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 D0 00 00 00 00 00 00 01 44");
    EXPECT_EQ(toHex(slice(table, 48, 32)),
              "50 52 45 56 49 45 57 36 34 58 34 38 00 00 00 00 00 00 00 00 00 00 02 14 00 00 00 00 00 00 00 64");

    struct Row {
        const char* name;
        std::uint64_t offset;
        std::uint64_t size;
    };
    // Sections lie back to back, so an offset is the previous offset plus the previous size: 532 +
    // 100 = 632, then 632 + 200 = 832.
    const Row rows[] = {{"METADATA", 208, 324},       {"PREVIEW64X48", 532, 100},    {"PREVIEW220X165", 632, 200},
                        {"PREVIEW640X480", 832, 300}, {"PREVIEW800X600", 1132, 400}, {"BGCODE", 1532, 1000}};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = 16 + 32 * i;
        // Comparing all 16 bytes also checks that the name is padded with zeros.
        Bytes name(16, 0);
        std::memcpy(name.data(), rows[i].name, std::strlen(rows[i].name));
        EXPECT_EQ(slice(table, at, 16), name) << rows[i].name;
        EXPECT_EQ(bigEndianAt(table, at + 16, 8), rows[i].offset) << rows[i].name;
        EXPECT_EQ(bigEndianAt(table, at + 24, 8), rows[i].size) << rows[i].name;
    }
}

TEST(ContainerLayout, CompressedContainerRenamesTheLastSection) {
    const Bytes table = descriptorTable({324, 100, 200, 300, 400, 1000}, true);
    // The sixth descriptor begins at 16 + 5 * 32 = 176; what lies before it must not depend on
    // compression.
    EXPECT_EQ(toHex(slice(table, 176, 16)), "42 47 43 4F 44 45 2E 47 5A 00 00 00 00 00 00 00");
    EXPECT_EQ(slice(table, 0, 176), slice(descriptorTable({324, 100, 200, 300, 400, 1000}, false), 0, 176));
}

TEST(ContainerLayout, EmptySectionsShareTheirOffset) {
    const Bytes table = descriptorTable({0, 0, 0, 0, 0, 0}, false);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(bigEndianAt(table, 16 + 32 * i + 16, 8), 208u);
        EXPECT_EQ(bigEndianAt(table, 16 + 32 * i + 24, 8), 0u);
    }
    // The third section is empty, so its descriptor at 80 and the fourth's at 112 both give 208 +
    // 324 + 10 = 542.
    const Bytes middle = descriptorTable({324, 10, 0, 20, 30, 40}, false);
    EXPECT_EQ(bigEndianAt(middle, 80 + 16, 8), bigEndianAt(middle, 112 + 16, 8));
}

TEST(ContainerLayout, SizesBeyondFourGiBAreStoredWhole) {
    const std::uint64_t huge = 0x123456789AULL;
    const Bytes table = descriptorTable({324, 0, 0, 0, huge, 5}, false);
    EXPECT_EQ(bigEndianAt(table, 144 + 24, 8), huge);
    // The size must also carry into the next offset in 64 bits: 208 + 324 = 532, plus the huge
    // section.
    EXPECT_EQ(bigEndianAt(table, 176 + 16, 8), 532 + huge);
}

TEST(ContainerLayout, NamesAreCutAtSixteenBytes) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    const SectionDescriptor descriptor = AssemblerWPX(progress).createDescriptor(1, 2, "ABCDEFGHIJKLMNOPQRS");
    // A name that fills the field has no terminating zero, so the string is built with an explicit
    // length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(descriptor.name), 16), "ABCDEFGHIJKLMNOP");
}

TEST(ContainerLayout, NameTables) {
    EXPECT_EQ(Constants::sectionNamesNormal, (std::vector<std::string>{"METADATA", "PREVIEW64X48", "PREVIEW220X165",
                                                                       "PREVIEW640X480", "PREVIEW800X600", "BGCODE"}));
    EXPECT_EQ(Constants::sectionNamesCompressed.back(), "BGCODE.GZ");
    EXPECT_EQ(Constants::bgCodeSectionNameNormal, "BGCODE");
    EXPECT_EQ(Constants::bgCodeSectionNameCompressed, "BGCODE.GZ");
}

}  // namespace
