#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "numberparsing.h"

namespace {

// What a conversion gave: a value, or the kind and message of its error.
struct Outcome {
    std::string error;  // "" on success, else "invalid:<what>" or "range:<what>"
    std::uint32_t floatBits = 0;
    std::int32_t integer = 0;
    std::size_t index = 0;  // characters used

    bool operator==(const Outcome&) const = default;
};

template <typename Convert>
Outcome outcomeOf(Convert convert) {
    Outcome outcome;
    try {
        convert(outcome);
    } catch (const std::invalid_argument& error) {
        outcome.error = std::string("invalid:") + error.what();
    } catch (const std::out_of_range& error) {
        outcome.error = std::string("range:") + error.what();
    }
    return outcome;
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

void expectSameAsStandard(const std::string& text) {
    const Outcome ours = outcomeOf([&](Outcome& o) { o.floatBits = bitsOf(parseStof(text, &o.index)); });
    const Outcome standard = outcomeOf([&](Outcome& o) { o.floatBits = bitsOf(std::stof(text, &o.index)); });
    EXPECT_EQ(ours.error, standard.error) << "stof of \"" << text << '"';
    EXPECT_EQ(ours.index, standard.index) << "stof of \"" << text << '"';
    // NaN payloads aside, the bits must agree.
    if (ours.error.empty() && !std::isnan(std::stof(text))) {
        EXPECT_EQ(ours.floatBits, standard.floatBits) << "stof of \"" << text << '"';
    }

    // The quick reading, when it takes the text at all, is the same reading,
    // whatever stands before the text in its line.
    for (const std::string before : {"", "X", "G1 X12345678 Y"}) {
        float plainValue = 0;
        const std::size_t plainLength = parsePlainDecimal(before + text, before.size(), plainValue);
        if (plainLength > 0) {
            EXPECT_TRUE(standard.error.empty()) << "plain decimal \"" << before << '|' << text << '"';
            EXPECT_EQ(plainLength, standard.index) << "plain decimal \"" << before << '|' << text << '"';
            EXPECT_EQ(bitsOf(plainValue), standard.floatBits) << "plain decimal \"" << before << '|' << text << '"';
        }
    }

    const Outcome oursInt = outcomeOf([&](Outcome& o) { o.integer = parseStoi(text, &o.index); });
    const Outcome standardInt = outcomeOf([&](Outcome& o) { o.integer = std::stoi(text, &o.index); });
    EXPECT_EQ(oursInt, standardInt) << "stoi of \"" << text << '"';
}

TEST(NumberParsing, EdgeCasesMatchTheStandardConversions) {
    const char* texts[] = {"0",
                           "-0",
                           "+0",
                           "5",
                           "-5",
                           "+5",
                           "12abc",
                           "1,5",
                           "1.5abc",
                           ".5",
                           "-.5",
                           "5.",
                           "-5.",
                           ".",
                           "-",
                           "+",
                           "",
                           "abc",
                           " 12",
                           "\t7",
                           "\n\v\f\r 3",
                           "- 5",
                           "+-5",
                           "1.5e",
                           "1.5e3",
                           "1.5E-3",
                           "1e+",
                           "1e-40",
                           "1e-46",
                           "1e39",
                           "-1e39",
                           "1e38",
                           "3.4028235e38",
                           "3.4028236e38",
                           "340282356779733661637539395458142568448",
                           "0x1p3",
                           "0X1A",
                           "0x",
                           "0xg",
                           "inf",
                           "-inf",
                           "INFINITY",
                           "infinity",
                           "nan",
                           "-nan",
                           "NaN(123)",
                           "0.000",
                           "00000000000000000001.5",
                           "123456789012345678",
                           "1234567890123456789",
                           "0.000000000000000001",
                           "0.0000000000000000000001",
                           "2147483647",
                           "2147483648",
                           "-2147483648",
                           "-2147483649",
                           "99999999999999999999999",
                           "007",
                           "1.17549435e-38",
                           "1.4e-45",
                           "16777217",
                           "0.1",
                           "215.3",
                           "1234.5678",
                           "-6.5",
                           "0.03452",
                           "117.016",
                           "1\x01",
                           "X"};
    for (const char* text : texts) expectSameAsStandard(text);
    expectSameAsStandard(
        std::string("12\0"
                    "34",
                    5));
}

TEST(NumberParsing, RandomDecimalsMatchTheStandardConversions) {
    const unsigned seed = 20261221;
    std::mt19937 random(seed);
    const std::string alphabet = "0123456789.-+eExX ,abinf";
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k) {
            // Mostly digits, so that most strings are numbers.
            text += random() % 4 != 0 ? static_cast<char>('0' + random() % 10) : alphabet[random() % alphabet.size()];
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectSameAsStandard(text);
    }
}

TEST(NumberParsing, PlainDecimalsAreTakenQuicklyAndTheRestLeftToTheFullConversion) {
    struct Case {
        const char* text;
        std::size_t length;  // 0: left to parseStof
    };
    const Case cases[] = {{"117.016", 7},
                          {"-6.5", 4},
                          {"0.03452", 7},
                          {"1800", 4},
                          {"5.", 2},
                          {"-.5", 3},
                          {"12 Y3", 2},
                          {"1,5", 1},
                          {"1.5.6", 3},
                          {"1e5", 0},
                          {"0x1", 0},
                          {"+1", 0},
                          {" 1", 0},
                          {".", 0},
                          {"-", 0},
                          {"", 0},
                          {"inf", 0},
                          {"1.5E3", 0},
                          {"9007199254740991", 16},
                          {"9007199254740993", 0},
                          {"1234567890123456789", 0}};
    for (const Case& testCase : cases) {
        float value = 0;
        EXPECT_EQ(parsePlainDecimal(testCase.text, value), testCase.length) << testCase.text;
    }
}

}  // namespace
