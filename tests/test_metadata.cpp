#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "bytes.h"
#include "container/metadataloader.h"
#include "failingtext.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

const std::string workedExample = "10;20;alpha;beta;gamma;30;delta;epsilon;40;50;zeta;eta;1.5;60;theta;iota;2.5;70";

Bytes loadRecord(const std::string& text) {
    std::istringstream input(text);
    Bytes record;
    MetaDataLoader(18).loadMetaData(input, record);
    return record;
}

// Copies no terminating null: the record is zeroed beforehand, so whatever the text leaves of its
// 32 bytes stays zero. The offset plus the length must lie inside the record, since memcpy doesn't
// check.
void putText(Bytes& record, std::size_t offset, const char* text) {
    std::memcpy(record.data() + offset, text, std::strlen(text));
}

void putBigEndian(Bytes& record, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The worked example's record, field by field from the record table.
Bytes workedExampleRecord() {
    Bytes record(324, 0);
    putBigEndian(record, 0, 10);
    putBigEndian(record, 4, 20);
    putText(record, 8, "alpha");
    putText(record, 40, "beta");
    putText(record, 72, "gamma");
    putBigEndian(record, 104, 30);
    putText(record, 108, "delta");
    putText(record, 140, "epsilon");
    putBigEndian(record, 172, 40);
    putBigEndian(record, 176, 50);
    putText(record, 180, "zeta");
    putText(record, 212, "eta");
    putBigEndian(record, 244, 0x3FC00000);  // 1.5f
    putBigEndian(record, 248, 60);
    putText(record, 252, "theta");
    putText(record, 284, "iota");
    putBigEndian(record, 316, 0x40200000);  // 2.5f
    putBigEndian(record, 320, 70);
    return record;
}

// Ends every value with lineEnd, the last one too: "10;20" with ";\n" becomes "10;\n20;\n", where
// the semicolon and the line break together must count as one separator.
std::string onePerLine(const std::string& text, const char* lineEnd) {
    std::string lines;
    std::istringstream values(text);
    std::string value;
    while (std::getline(values, value, ';')) lines += value + lineEnd;
    return lines;
}

TEST(MetaDataLoader, WorkedExample) {
    const Bytes record = loadRecord(workedExample);
    EXPECT_EQ(record, workedExampleRecord());
    EXPECT_EQ(toHex(Bytes(record.begin(), record.begin() + 13)), "00 00 00 0A 00 00 00 14 61 6C 70 68 61");
}

TEST(MetaDataLoader, LineLayoutsGiveTheSameRecord) {
    EXPECT_EQ(loadRecord(onePerLine(workedExample, "\n")), workedExampleRecord());
    EXPECT_EQ(loadRecord(onePerLine(workedExample, "\r\n")), workedExampleRecord());
    EXPECT_EQ(loadRecord(onePerLine(workedExample, ";\n")), workedExampleRecord());
    // A line may hold several values, and the blank line after 30 must not count as an empty one,
    // or there would be 19.
    EXPECT_EQ(loadRecord("10;20;alpha;beta;gamma;30\n\ndelta;epsilon;40;50;zeta;eta;1.5;60;theta;iota;2.5;70\n"),
              workedExampleRecord());
}

TEST(MetaDataLoader, EmptyNumbersLeaveZerosAndTextsAreCut) {
    const std::string forty(40, 'x');
    const std::string thirtyTwo(32, 'y');
    const Bytes record = loadRecord(";-1;" + forty + ";" + thirtyTwo + ";;12abc;;;;;;;;;;;;;");
    EXPECT_EQ(toHex(Bytes(record.begin(), record.begin() + 8)), "00 00 00 00 FF FF FF FF");
    EXPECT_EQ(std::string(record.begin() + 8, record.begin() + 40), forty.substr(0, 32));
    EXPECT_EQ(std::string(record.begin() + 40, record.begin() + 72), thirtyTwo);
    // The 32 y's fill their field to its last byte with no null after them. Byte 72 opens the next
    // field, whose value is empty, so a spill would show here.
    EXPECT_EQ(record[72], 0);
    EXPECT_EQ(bigEndianAt(record, 104, 4), 12u);
    EXPECT_EQ(bigEndianAt(record, 244, 4), 0u);
}

// The longest text read is 1 MiB, 1048576 bytes: the worked example padded
// with line feeds to that length, which give no values.
constexpr std::size_t longestText = std::size_t{1} << 20;
const std::string paddedToTheLongest = workedExample + std::string(longestText - workedExample.size(), '\n');

TEST(MetaDataLoader, TakesATextOfTheLongestLength) { EXPECT_EQ(loadRecord(paddedToTheLongest), workedExampleRecord()); }

// Zeros without end, served a page at a time, counting what was served.
class EndlessZeros : public std::streambuf {
public:
    std::size_t served = 0;

private:
    int_type underflow() override {
        setg(page, page, page + sizeof page);
        served += sizeof page;
        return 0;
    }
    char page[4096] = {};
};

TEST(MetaDataLoader, AnEndlessInputIsRefusedAfterTheLongestText) {
    EndlessZeros zeros;
    std::istream input(&zeros);
    Bytes output;
    EXPECT_THAT([&] { MetaDataLoader(18).loadMetaData(input, output); },
                ThrowsMessage<std::invalid_argument>(StrEq("Metadata file is too long.")));
    // One byte past the longest text tells it is longer; the source serves whole pages.
    EXPECT_LE(zeros.served, longestText + 4096);
}

struct MetadataError {
    std::string text;
    bool invalidArgument;
    const char* message;
};

void PrintTo(const MetadataError& testCase, std::ostream* os) { *os << '"' << testCase.text.substr(0, 40) << '"'; }

class MetadataErrors : public testing::TestWithParam<MetadataError> {};

TEST_P(MetadataErrors, AppendNothing) {
    std::istringstream input(GetParam().text);
    // The 7 stands for bytes already there: a load that fails must neither add to them nor clear
    // them.
    Bytes output = {7};
    const auto load = [&] { MetaDataLoader(18).loadMetaData(input, output); };
    if (GetParam().invalidArgument) {
        EXPECT_THAT(load, ThrowsMessage<std::invalid_argument>(StrEq(GetParam().message)));
    } else {
        EXPECT_THAT(load, ThrowsMessage<std::out_of_range>(StrEq(GetParam().message)));
    }
    EXPECT_EQ(output, Bytes{7});
}

// The other values are 1, which suits number and text fields alike. The semicolon after the last
// value ends it and opens no nineteenth. The index must be 0 to 17, as it isn't checked.
std::string withValue(int index, const std::string& value) {
    std::vector<std::string> values(18, "1");
    values[index] = value;
    std::string text;
    for (const auto& v : values) text += v + ";";
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MetadataErrors,
    testing::Values(
        MetadataError{"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17", true, "Bad number of arguments for metadata."},
        MetadataError{"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19", true, "Bad number of arguments for metadata."},
        MetadataError{"1;2;3;4;5;6;7;8;;10;11;12;13;14;15;16;17;18;19", true, "Bad number of arguments for metadata."},
        MetadataError{"", true, "Bad number of arguments for metadata."},
        MetadataError{paddedToTheLongest + "\n", true, "Metadata file is too long."},
        // The length is refused before the count of values is looked at.
        MetadataError{std::string(longestText + 1, ';'), true, "Metadata file is too long."},
        MetadataError{withValue(0, "abc"), true, "stoi"}, MetadataError{withValue(5, " "), true, "stoi"},
        MetadataError{withValue(17, "99999999999"), false, "stoi"}, MetadataError{withValue(12, "x"), true, "stof"},
        MetadataError{withValue(16, "1e50"), false, "stof"}));

TEST(MetaDataLoader, StreamNotGoodOnEntry) {
    std::istringstream input(workedExample);
    // The text itself is whole; the flag alone must get the stream refused.
    input.setstate(std::ios::eofbit);
    Bytes output;
    EXPECT_THAT([&] { MetaDataLoader(18).loadMetaData(input, output); },
                ThrowsMessage<std::invalid_argument>(StrEq("Metadata file couldn't be opened")));
}

TEST(MetaDataLoader, AReadErrorIsNoShortFile) {
    // Cut one character short, the example would still hold 18 values, its last 70 read as 7, so
    // only the stream's error can tell the failure from a normal end.
    for (const std::size_t failAt : {std::size_t{0}, std::size_t{10}, workedExample.size() - 1}) {
        SCOPED_TRACE(failAt);
        FailingText source(workedExample, failAt);
        std::istream input(&source);
        Bytes output;
        EXPECT_THAT([&] { MetaDataLoader(18).loadMetaData(input, output); },
                    ThrowsMessage<std::runtime_error>(StrEq("Couldn't read input file.")));
        EXPECT_EQ(output, Bytes{});
    }
    // Memory running out is no read error: it passes as it is.
    FailingText source(workedExample, 10, FailingText::Failure::outOfMemory);
    std::istream input(&source);
    Bytes output;
    EXPECT_THROW(MetaDataLoader(18).loadMetaData(input, output), std::bad_alloc);
}

}  // namespace
