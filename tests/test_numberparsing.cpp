#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/numberparsing.h"

using namespace wpxconv::detail;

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

// The decimal of value in full. A double with k bits after the binary point
// has exactly k decimal digits after the point, which printf gives exactly.
std::string exactDecimal(double value) {
    int fractionDigits = 0;
    while (std::ldexp(value, fractionDigits) != std::trunc(std::ldexp(value, fractionDigits))) ++fractionDigits;
    char text[512];
    std::snprintf(text, sizeof text, "%.*f", fractionDigits, value);
    return text;
}

// The decimal one unit up or down in the last digit of digits[.digits]
// (down: of a positive one), carries and borrows crossing the point.
std::string lastDigitUp(std::string text) {
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '.') continue;
        if (text[i] != '9') {
            ++text[i];
            return text;
        }
        text[i] = '0';
    }
    return "1" + text;
}

std::string lastDigitDown(std::string text) {
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] == '.') continue;
        if (text[i] != '0') {
            --text[i];
            return text;
        }
        text[i] = '9';
    }
    return text;
}

// Decimals at and beside the exact midpoint between f and the next float up,
// the values that round to float by the tie rule or by a hair: the midpoint,
// with trailing zeros too; one unit above and below its last digit at each of
// those lengths, which brings them within a few double units of it; and the
// midpoint cut after each fraction digit, with the cut one unit up, which
// bracket it ever more closely.
std::vector<std::string> decimalsAroundMidpointAbove(float f) {
    const double midpoint = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
    const std::string exact = exactDecimal(midpoint);
    std::vector<std::string> decimals;
    std::string padded = exact;
    if (padded.find('.') == std::string::npos) {
        decimals.push_back(exact);
        decimals.push_back(lastDigitUp(exact));
        decimals.push_back(lastDigitDown(exact));
        padded += '.';
    }
    for (int zeros = 0; zeros <= 12; ++zeros) {
        if (padded.back() != '.') {
            decimals.push_back(padded);
            decimals.push_back(lastDigitUp(padded));
            decimals.push_back(lastDigitDown(padded));
        }
        padded += '0';
    }
    const std::size_t point = exact.find('.');
    if (point != std::string::npos) {
        for (std::size_t cut = point + 2; cut < exact.size(); ++cut) {
            decimals.push_back(exact.substr(0, cut));
            decimals.push_back(lastDigitUp(exact.substr(0, cut)));
        }
    }
    return decimals;
}

TEST(NumberParsing, DecimalsAtAndBesideFloatMidpointsRoundAsStrtofDoes) {
    // Floats of every binade from 2^-16 up to 2^52, whose midpoints run from
    // many fraction digits to long integers: the first and last of each
    // binade and a few more at random; then some a G-code file might hold,
    // 813956.5 among them, whose midpoint 813956.53125 takes the tie rule.
    const unsigned seed = 20240611;
    std::mt19937 random(seed);
    std::vector<float> floats;
    for (int exponent = -16; exponent <= 52; ++exponent) {
        const std::uint32_t exponentBits = static_cast<std::uint32_t>(exponent + 127) << 23;
        for (const std::uint32_t mantissaBits : {0u, 0x7FFFFFu, 1u, 0x400000u}) {
            floats.push_back(std::bit_cast<float>(exponentBits | mantissaBits));
        }
        for (int k = 0; k < 4; ++k) {
            const auto mantissaBits = static_cast<std::uint32_t>(random() & 0x7FFFFFu);
            floats.push_back(std::bit_cast<float>(exponentBits | mantissaBits));
        }
    }
    for (const float f : {813956.5f, 0.1f, 0.4f, 1.5f, 215.3f, 1234.5678f, 16777216.0f, 3.0e9f}) floats.push_back(f);

    std::size_t checked = 0;
    std::size_t takenQuickly = 0;
    std::size_t mismatches = 0;
    const auto report = [&](const std::string& text, const std::string& what) {
        if (++mismatches <= 20) ADD_FAILURE() << what << " of \"" << text << "\" (seed " << seed << ')';
    };
    for (const float f : floats) {
        for (const std::string& positive : decimalsAroundMidpointAbove(f)) {
            for (const std::string& text : {positive, "-" + positive}) {
                ++checked;
                char* standardEnd = nullptr;
                const float standard = std::strtof(text.c_str(), &standardEnd);
                ASSERT_EQ(standardEnd, text.c_str() + text.size()) << text;

                std::size_t index = 0;
                const float ours = parseStof(text, &index);
                if (bitsOf(ours) != bitsOf(standard) || index != text.size()) report(text, "parseStof");

                const std::string line = "G1 X" + text + " Y2";
                float quick = 0;
                const std::size_t quickLength = parsePlainDecimal(line, 4, quick);
                if (quickLength == 0) continue;
                ++takenQuickly;
                if (bitsOf(quick) != bitsOf(standard) || quickLength != text.size()) report(text, "parsePlainDecimal");
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << "of " << checked << " decimals";
    // About a third of them are short enough for the quick reading; were
    // none, the rounding it does would go unchecked.
    EXPECT_GT(takenQuickly, checked / 5) << "of " << checked << " decimals";
}

// Decimals exactly halfway between two floats for which the quick reading's
// double product, mantissa times the inverse power of ten, comes out one
// double unit off the midpoint, on the side away from the one the tie rule
// (to the even mantissa) picks. The product is off the exact value by less
// than 1.5 units (half a unit for its own rounding, under one for the
// inverse power's, which is off by at most half a unit of its own), so a
// product within one unit of a midpoint is never trusted; were it trusted
// here, it would round to the wrong float. Each value is an odd number of
// half steps of its binade's float step, so exactly halfway: its float is
// the neighbour with the even step count.
TEST(NumberParsing, MidpointsTheProductMissesByOneUnitTakeTheTieRule) {
    struct Case {
        const char* text;
        float expected;
    };
    const Case cases[] = {
        // Read eight bytes at a time: up to seven digits either side of the point.
        {"725248.15625", 725248.125f},   // 11603970.5 steps of 1/16 (2^19 to 2^20): 11603970
        {"776254.28125", 776254.25f},    // 12420068.5 steps of 1/16: 12420068
        {"922640.40625", 922640.375f},   // 14762246.5 steps of 1/16: 14762246
        {"3501382.12500", 3501382.0f},   // 14005528.5 steps of 1/4 (2^21 to 2^22): 14005528
        {"-776254.28125", -776254.25f},  // the same, negative
        // Read a digit at a time: more digits after the point, or eight before it.
        {"59430.759765625", 59430.7578125f},      // 15214274.5 steps of 1/256 (2^15 to 2^16): 15214274
        {"64686.181640625", 64686.1796875f},      // 16559662.5 steps of 1/256: 16559662
        {"15232.39794921875", 15232.3984375f},    // 15597975.5 steps of 1/1024 (2^13 to 2^14): 15597976
        {"15678.79443359375", 15678.794921875f},  // 16055085.5 steps of 1/1024: 16055086
        {"-15232.39794921875", -15232.3984375f},  // the same, negative
        {"14992548.50000", 14992548.0f},          // 14992548.5 steps of 1 (2^23 to 2^24): 14992548
        {"31640505.00000", 31640504.0f},          // 15820252.5 steps of 2 (2^24 to 2^25): 15820252
    };
    for (const Case& testCase : cases) {
        const std::string text = testCase.text;
        std::size_t index = 0;
        EXPECT_EQ(bitsOf(parseStof(text, &index)), bitsOf(testCase.expected)) << text;
        EXPECT_EQ(index, text.size()) << text;
        // The quick reading may leave it to the full conversion, but never rounds it otherwise.
        float quick = 0;
        if (parsePlainDecimal("G1 X" + text, 4, quick) != 0) {
            EXPECT_EQ(bitsOf(quick), bitsOf(testCase.expected)) << text;
        }
        // The C library, in the C locale the tests run in, agrees.
        EXPECT_EQ(bitsOf(std::strtof(testCase.text, nullptr)), bitsOf(testCase.expected)) << text;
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
