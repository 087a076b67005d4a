/*
 * Pins down how a G-code line becomes binary records, by comparing output with bytes written out
 * in hex and by checking one encoder against another. Command lines go through the assembler, the
 * command parser, the tokenizer and a one-pass encoder, and comment text through a parser of its
 * own. Tables of cases feed the parameterized suites, while small helpers turn a line into bytes,
 * or into nothing when it is refused. The last test ties the paths together: random lines that the
 * one-pass encoder takes must give the same bytes as an entry assembled word by word.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bgcode/bgcodecommentparser.h"
#include "bgcode/bgcodeparser.h"
#include "bgcode/lineparsingoutput.h"
#include "bgcode/plainlineencoder.h"
#include "bytes.h"
#include "pipeline/bgcodeassembler.h"
#include "text/lineparser.h"

using namespace wpxconv::detail;

namespace {

using testing::StrEq;
using testing::ThrowsMessage;

// The assembler is built on the progress handler and that on the stream, so the order of the
// declarations matters; nobody reads what lands in the stream. A command followed by a comment
// gives two records, one after the other, in the same buffer.
Bytes encodedLine(const std::string& line) {
    std::ostringstream ignored;
    ProgressHandler progress(ignored);
    BGCodeAssembler assembler(progress);
    Bytes output;
    assembler.encodeLine(line, output);
    return output;
}

// In "CC 20 00 01 97 41 28 00 00 98 C0 40 00 00" the 2 of the second byte counts the arguments and
// the 0 stands for G (1 is M, 2 is T, F a comment). 00 01 is the command number. Each argument
// then takes five bytes, a letter byte (97 for X) and a big-endian float, 41 28 00 00 being 10.5.
// The low digit of the first byte is the checksum.
struct EncodingCase {
    std::string line;
    const char* bytes;
};

// GoogleTest finds this by the type's namespace, so it has to stay beside the struct; without it a
// failure would show the case as raw bytes.
void PrintTo(const EncodingCase& testCase, std::ostream* os) { *os << '"' << testCase.line << '"'; }

// Holds no state: it carries the parameter type and joins the TEST_P body to its table. That suite
// runs as Records/LineEncoding, apart from the plain LineEncoding tests below.
class LineEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(LineEncoding, GivesTheStoredBytes) { EXPECT_EQ(toHex(encodedLine(GetParam().line)), GetParam().bytes); }

// Comment bytes are stored less 0x20: in "; hi" the length is 00 03, the space 20 becomes 00, h 68
// becomes 48 and i 69 becomes 49. A lone semicolon still gives a record, of length 0, whereas a
// blank line gives none.
INSTANTIATE_TEST_SUITE_P(
    Records, LineEncoding,
    testing::Values(EncodingCase{"G1 X10.5 Y-3", "CC 20 00 01 97 41 28 00 00 98 C0 40 00 00"},
                    EncodingCase{"G28", "C0 00 00 1C"}, EncodingCase{"T1", "C2 02 00 01"},
                    EncodingCase{"M104 S200", "C8 11 00 68 92 43 48 00 00"}, EncodingCase{"G65535", "C0 00 FF FF"},
                    EncodingCase{"; hi", "C3 0F 00 03 00 48 49"}, EncodingCase{";", "CF 0F 00 00"},
                    EncodingCase{";abc\r", "C8 0F 00 03 41 42 43"},
                    EncodingCase{"G1 X5 ;move", "CA 10 00 01 97 40 A0 00 00 CB 0F 00 04 4D 4F 56 45"},
                    EncodingCase{"G1 X5\r", "CA 10 00 01 97 40 A0 00 00"},
                    EncodingCase{"  G1   X5  ", "CA 10 00 01 97 40 A0 00 00"},
                    // Number parses stop early: G1.5 is G1, X1,5 is X1.
                    EncodingCase{"G1.5", "C0 00 00 01"},
                    // Empty and blank command parts give nothing; a comment after blanks is still kept.
                    EncodingCase{"", ""}, EncodingCase{"\r", ""}, EncodingCase{"   ", ""}, EncodingCase{"   \r", ""},
                    EncodingCase{" ;x", "C8 0F 00 01 58"}));

TEST(LineEncoding, SameLetterTwiceIsKeptInOrder) {
    const Bytes entry = encodedLine("G1 X1 X2");
    // Four leading bytes and two arguments of five make 14. The check has to stop the test on
    // failure, because the next line steps past the first byte.
    ASSERT_EQ(entry.size(), 14u);
    EXPECT_EQ(toHex(Bytes(entry.begin() + 1, entry.end())), "20 00 01 97 3F 80 00 00 97 40 00 00 00");
}

TEST(LineEncoding, FifteenArgumentsFillTheCount) {
    std::string line = "G1";
    for (int i = 0; i < 15; ++i) line += " X1";
    const Bytes entry = encodedLine(line);
    ASSERT_EQ(entry.size(), 4u + 15 * 5);
    // The count has four bits, so 15 is the most it can hold: F in the high digit, and 0 for G in
    // the low one.
    EXPECT_EQ(entry[1], 0xF0);
}

TEST(CommentEncoding, TabSemicolonAndHighBytesKeepTheirOffset) {
    // ";a;b\t" : a=0x61-0x20, ';'=0x3B-0x20, tab=0x09-0x20 mod 256, 0xFF-0x20.
    const Bytes entry = encodedLine(";a;b\t\xFF");
    // The checksum byte is skipped. The length 00 05 shows that the second semicolon is ordinary
    // text and that only the first one is left out.
    EXPECT_EQ(toHex(Bytes(entry.begin() + 1, entry.end())), "0F 00 05 41 1B 42 E9 DF");
}

TEST(CommentEncoding, DropsOnlyOneTrailingLineEnd) {
    const BGCodeCommentParser comments;
    Bytes output;
    comments.createComment(";abc\n", output);
    EXPECT_EQ(toHex(output), "C8 0F 00 03 41 42 43");
    output.clear();
    comments.createComment(";a\r\r", output);
    // Index 3 is the low byte of the length, which holds for this record only because the buffer
    // was cleared before the call.
    EXPECT_EQ(output[3], 2);  // "a" and one carriage return stay
}

TEST(CommentEncoding, FindsTheFirstSemicolon) {
    const BGCodeCommentParser comments;
    // Position 0 is a hit, so a caller must compare with npos and not treat the result as true or
    // false.
    EXPECT_EQ(comments.containsComment("; text"), 0u);
    EXPECT_EQ(comments.containsComment("G1 X5 ; text"), 6u);
    EXPECT_EQ(comments.containsComment("G1 X5"), std::string::npos);
}

TEST(CommentEncoding, LengthLimitIs65535) {
    const BGCodeCommentParser comments;
    Bytes output;
    comments.createComment(";" + std::string(65535, 'a'), output);
    EXPECT_EQ(output.size(), 4u + 65535);
    EXPECT_EQ(output[2], 0xFF);
    EXPECT_EQ(output[3], 0xFF);

    // The length check has to come before the first write, or a refused comment would leave part
    // of a record behind the caller's bytes.
    Bytes untouched = {1, 2, 3};
    EXPECT_THAT([&] { comments.createComment(";" + std::string(65536, 'a'), untouched); },
                ThrowsMessage<std::invalid_argument>(StrEq("Comment is too long.")));
    EXPECT_EQ(untouched, (Bytes{1, 2, 3}));
}

// Errors of the command encoder, bare, and as the assembler passes them on.
struct ErrorCase {
    std::string line;
    // Selects the expected exception type and, in the assembler test, whether the message gains
    // the prefix.
    bool invalidArgument;  // otherwise out of range
    const char* message;
};

void PrintTo(const ErrorCase& testCase, std::ostream* os) { *os << '"' << testCase.line << '"'; }

class CommandErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CommandErrors, LeaveTheBufferUnchanged) {
    const ErrorCase& testCase = GetParam();
    BGCodeParser parser;
    // The one byte already there shows both that nothing is appended and that nothing is cleared
    // when the parser throws halfway through a line.
    Bytes output = {0xAA};
    if (testCase.invalidArgument) {
        EXPECT_THAT([&] { parser.interpretLine(testCase.line, output); },
                    ThrowsMessage<std::invalid_argument>(StrEq(testCase.message)));
    } else {
        EXPECT_THAT([&] { parser.interpretLine(testCase.line, output); },
                    ThrowsMessage<std::out_of_range>(StrEq(testCase.message)));
    }
    EXPECT_EQ(output, Bytes{0xAA});
}

// The assembler adds its prefix to invalid_argument alone; an out_of_range passes through with its
// bare text, such as "map::at".
TEST_P(CommandErrors, ReachTheUserWithThePrefixWhenInvalid) {
    const ErrorCase& testCase = GetParam();
    const std::string prefixed = std::string("Error occured during processing file. ") + testCase.message;
    if (testCase.invalidArgument) {
        EXPECT_THAT([&] { encodedLine(testCase.line); }, ThrowsMessage<std::invalid_argument>(StrEq(prefixed)));
    } else {
        EXPECT_THAT([&] { encodedLine(testCase.line); }, ThrowsMessage<std::out_of_range>(StrEq(testCase.message)));
    }
}

// One argument more than the four-bit count can express.
const std::string sixteenArguments = "G1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1 X1";

// The texts map::at, stoi and stof are those libstdc++ gives its exceptions, so these rows depend
// on that library. G65536 fits an int but not the two bytes of the command number, while
// G99999999999 already overflows in stoi, hence the different types.
INSTANTIATE_TEST_SUITE_P(Messages, CommandErrors,
                         testing::Values(ErrorCase{"g1", false, "map::at"}, ErrorCase{"N10 G1 X5", false, "map::at"},
                                         ErrorCase{"\tG1", false, "map::at"},
                                         ErrorCase{"G", true, "Bad sign in g-code detected."},
                                         ErrorCase{"Gx", true, "stoi"}, ErrorCase{"G99999999999", false, "stoi"},
                                         ErrorCase{"G65536", true, "Argument has too big value."},
                                         ErrorCase{"G-1", true, "Argument has too big value."},
                                         ErrorCase{"G1 X", true, "Bad sign in g-code detected."},
                                         ErrorCase{"G1 x5", true, "Bad sign in g-code detected."},
                                         ErrorCase{"G1 5", true, "Bad sign in g-code detected."},
                                         ErrorCase{"G1 Xabc", true, "stof"}, ErrorCase{"G1 Xq", true, "stof"},
                                         ErrorCase{"G1 X1e99", false, "stof"},
                                         ErrorCase{sixteenArguments, true, "Too many arguments in g-code line."}));

struct TokenCase {
    std::string line;
    std::vector<std::string> tokens;
};

void PrintTo(const TokenCase& testCase, std::ostream* os) { *os << '"' << testCase.line << '"'; }

class Tokenizer : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, SplitsAtSpacesOnly) {
    std::vector<std::string_view> views;
    // The views point into the parameter's string, which outlives them; a temporary line here
    // would leave them dangling.
    LineParser().parseLine(GetParam().line, ' ', views);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), GetParam().tokens);
}

// One carriage return is dropped, and only at the very end of the line: "G1 X5\r\r" keeps one in
// its last word, and "G1\r X5" keeps the one in the middle.
INSTANTIATE_TEST_SUITE_P(Lines, Tokenizer,
                         testing::Values(TokenCase{"G1 X10.5 Y-3", {"G1", "X10.5", "Y-3"}},
                                         TokenCase{"  G1   X5  ", {"G1", "X5"}}, TokenCase{"G1 X5\r", {"G1", "X5"}},
                                         TokenCase{"G1 X5\r\r", {"G1", "X5\r"}}, TokenCase{"G1\tX5", {"G1\tX5"}},
                                         TokenCase{"G1\r X5", {"G1\r", "X5"}}, TokenCase{"", {}}, TokenCase{"\r", {}},
                                         TokenCase{"   ", {}}));

// The entry of a command line as the line format builds it word by word, put
// together here from the tokenizer, the two word encoders and the checksum;
// nothing when a word is refused.
std::optional<Bytes> wordByWordEntry(const std::string& line) {
    std::vector<std::string_view> words;
    LineParser().parseLine(line, ' ', words);
    // Must precede the header call, which reads words[0] and passes size() - 1 as the argument
    // count.
    if (words.empty()) return std::nullopt;
    try {
        LineParsingOutput lineOutput;
        HeaderBGCodeWPX header = BGCodeHeaderParser().parseHeader(words[0], static_cast<int>(words.size() - 1));
        lineOutput.setHeader(header);
        for (std::size_t i = 1; i < words.size(); ++i) lineOutput.addData(BGCodeDataParser().parseData(words[i]));
        // The checksum is calculated while the output holds the header and all arguments; the
        // header is then set again, now with the nibble filled in.
        setChecksumNibble(header, checksumNibbleOf(BGCodeParser().calculateChecksum(lineOutput)));
        lineOutput.setHeader(header);
        Bytes entry;
        lineOutput.getSerializedData(entry);
        return entry;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// What the one-pass encoder appends after a first byte 0xAA, or nothing when it declines.
std::optional<Bytes> plainEntry(const std::string& line) {
    Bytes output = {0xAA};
    // A refusal must leave the buffer as it was, so that another encoder can still append the line
    // to it.
    if (!PlainLineEncoder().encode(line, output)) {
        EXPECT_EQ(output, Bytes{0xAA}) << "a declined line changed the output: \"" << line << '"';
        return std::nullopt;
    }
    EXPECT_EQ(output.front(), 0xAA);
    return Bytes(output.begin() + 1, output.end());
}

TEST(PlainLineEncoder, TakesPlainLinesAndDeclinesTheRest) {
    struct Case {
        std::string line;
        const char* bytes;  // nullptr: declined
    };
    // Declined does not mean wrong: G1.5 is declined here, yet the assembler encodes it as G1 in
    // the table above.
    const Case cases[] = {
        {"G1 X10.5 Y-3", "CC 20 00 01 97 41 28 00 00 98 C0 40 00 00"},
        {"G28", "C0 00 00 1C"},
        {"T1", "C2 02 00 01"},
        {"M104 S200", "C8 11 00 68 92 43 48 00 00"},
        {"G65535", "C0 00 FF FF"},
        {"  G1   X5  \r", "CA 10 00 01 97 40 A0 00 00"},
        {"G1.5", nullptr},        // the number stops early
        {"G1 X1,5", nullptr},     // likewise
        {"G1 X1e3", nullptr},     // an exponent
        {"G1 X+1", nullptr},      // a plus sign
        {"G65536", nullptr},      // too big: the error is the word encoder's
        {"G000001 X1", nullptr},  // more digits than it reads
        {"G1\tX5", nullptr},      // a tab inside a word
        {"G1 X5\r\r", nullptr},   // a carriage return that stays in the word
        {"g1", nullptr},
        {"G", nullptr},
        {"G1 X", nullptr},
        {"G1 x5", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {sixteenArguments, nullptr},
    };
    for (const Case& testCase : cases) {
        const std::optional<Bytes> entry = plainEntry(testCase.line);
        const std::string expected = testCase.bytes == nullptr ? "declined" : testCase.bytes;
        EXPECT_EQ(entry ? toHex(*entry) : "declined", expected) << '"' << testCase.line << '"';
    }
}

TEST(PlainLineEncoder, AgreesWithTheWordByWordEncodingOnRandomLines) {
    // The standard fixes the sequence of mt19937, and remainders are used instead of library
    // distributions, so a seed printed by a failure brings back the same lines.
    const unsigned seed = 20261221;
    std::mt19937 random(seed);
    const auto pick = [&](std::string_view from) { return from[random() % from.size()]; };
    // Half the lines are of well-formed words, the other half have odd characters among the digits.
    bool noisy = false;
    const auto numberText = [&](int maxLength) {
        std::string text = random() % 4 == 0 ? "-" : "";
        const int length = static_cast<int>(noisy ? random() % (maxLength + 1) : 1 + random() % maxLength);
        // When point is not below length the text gets no decimal point. Length 1 with point 0
        // gives a lone ".", so even the quiet lines hold some words without a digit.
        const int point = static_cast<int>(random() % (maxLength + 1));
        for (int k = 0; k < length; ++k) {
            text += noisy && random() % 6 == 0 ? pick(".-+eE,x") : k == point ? '.' : pick("0123456789");
        }
        return text;
    };
    int taken = 0;
    const int lineCount = 30000;
    for (int i = 0; i < lineCount; ++i) {
        noisy = i % 2 == 1;
        std::string line(random() % 4 == 0 ? random() % 3 : 0, ' ');
        // Repeated letters act as weights: G starts half of the quiet lines. The noisy set adds g
        // and N, which the command parser refuses.
        line += noisy ? pick("GGMTDgN") : pick("GGGGMMTD");
        line += noisy ? numberText(6) : std::to_string(random() % 65536);
        // Quiet lines stay within 15 arguments; noisy ones can reach 16, one too many.
        const int argumentCount = static_cast<int>(random() % (noisy ? 17 : 16));
        for (int k = 0; k < argumentCount; ++k) {
            line += random() % 10 == 0 ? std::string(1 + random() % 3, ' ') : noisy && random() % 20 == 0 ? "\t" : " ";
            line += noisy ? pick("XXYYZEFxa5") : pick("XYZEFSIJ");
            line += numberText(12);
        }
        if (random() % 8 == 0) line += noisy ? pick(" \r\n") : ' ';
        if (random() % 16 == 0) line += "\r";

        // Declined lines are skipped, so the agreement is checked in one direction: whatever the
        // fast encoder takes, the word encoders must accept and encode alike.
        const std::optional<Bytes> plain = plainEntry(line);
        if (!plain) continue;
        ++taken;
        const std::optional<Bytes> reference = wordByWordEntry(line);
        ASSERT_TRUE(reference.has_value()) << "seed " << seed << ": took a refused line \"" << line << '"';
        EXPECT_EQ(toHex(*plain), toHex(*reference)) << "seed " << seed << ": \"" << line << '"';
    }
    // Not a vacuous agreement: a good share of the lines are plain ones.
    EXPECT_GT(taken, lineCount / 5);
}

}  // namespace
