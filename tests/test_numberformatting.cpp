#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text/numberformatting.h"

using namespace wpxconv::detail;

namespace {

std::string viaPrintf(float value) {
    char text[64];
    // The longest result, the negative of the largest float, takes 47 characters: sign, 39 digits,
    // point and six decimals, so 64 leave room for the null.
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

std::string viaOurs(float value) {
    char text[maxFixed6Length];
    return std::string(text, writeFixed6(text, value));
}

float floatOfBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Every stride-th float from first up to (not including) last, compared with printf.
void expectSameAsPrintf(float first, float last, std::uint32_t stride) {
    std::uint32_t bits;
    std::memcpy(&bits, &first, 4);
    std::uint32_t lastBits;
    std::memcpy(&lastBits, &last, 4);
    int mismatches = 0;
    // The ends must share a sign, with last the larger in magnitude. Five mismatches stop the
    // loop, so a broken formatter doesn't print millions of failures.
    for (; bits < lastBits && mismatches < 5; bits += stride) {
        const float value = floatOfBits(bits);
        const std::string expected = viaPrintf(value);
        const std::string actual = viaOurs(value);
        if (actual != expected) {
            ++mismatches;
            ADD_FAILURE() << "bits " << std::hex << bits << ": printf " << expected << ", ours " << actual;
        }
    }
}

TEST(NumberFormatting, WorkedExamples) {
    EXPECT_EQ(viaOurs(10), "10.000000");
    EXPECT_EQ(viaOurs(-2.5f), "-2.500000");
    EXPECT_EQ(viaOurs(215.3f), "215.300003");
    // The nearest float is 1234.5677490234375, so the last digits show the float's value, not the
    // literal's.
    EXPECT_EQ(viaOurs(1234.5678f), "1234.567749");
    EXPECT_EQ(viaOurs(0.0000004f), "0.000000");
}

TEST(NumberFormatting, SpecialValuesAsPrintfSpellsThem) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    for (float value : {0.0f, -0.0f, infinity, -infinity, nan, -nan, std::numeric_limits<float>::max(),
                        -std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                        -std::numeric_limits<float>::min()}) {
        EXPECT_EQ(viaOurs(value), viaPrintf(value));
    }
    EXPECT_EQ(viaOurs(-0.0f), "-0.000000");
    EXPECT_EQ(viaOurs(-nan), "-nan");
}

TEST(NumberFormatting, HalfwayCasesRoundToEvenAsPrintfDoes) {
    // Exactly representable values whose seventh decimal is a final 5.
    for (float value : {0.0078125f, 0.0234375f, 1.0000005f, 0.5000005f, 2.0000025f, 0.0000005f}) {
        EXPECT_EQ(viaOurs(value), viaPrintf(value)) << value;
        EXPECT_EQ(viaOurs(-value), viaPrintf(-value)) << value;
    }
    // 0.0078125 lies midway between 0.007812 and 0.007813, and the even last digit wins.
    EXPECT_EQ(viaOurs(0.0078125f), "0.007812");
}

// Whole binades, each of 2^23 floats.
TEST(NumberFormatting, EveryFloatFromOneToTwo) { expectSameAsPrintf(1.0f, 2.0f, 1); }

TEST(NumberFormatting, EveryFloatWhereSixDecimalsCutDeepest) { expectSameAsPrintf(0.0078125f, 0.015625f, 1); }

// Negative values: the bits grow with the magnitude.
TEST(NumberFormatting, EveryNegativeFloatFrom128To256) { expectSameAsPrintf(-128.0f, -256.0f, 1); }

// From 2^43 up a float is a whole number too large for six decimals in 64
// bits, written out digit by digit: both sides of that edge, and the largest
// binade up to FLT_MAX.
TEST(NumberFormatting, FloatsAroundWhereWholeNumbersAreWrittenOut) { expectSameAsPrintf(0x1p42f, 0x1p44f, 3); }
TEST(NumberFormatting, SampledFloatsOfTheLargestBinade) {
    expectSameAsPrintf(0x1p127f, std::numeric_limits<float>::infinity(), 101);
    EXPECT_EQ(viaOurs(0x1p43f), "8796093022208.000000");
    EXPECT_EQ(viaOurs(-std::numeric_limits<float>::max()), "-340282346638528859811704183484516925440.000000");
}

TEST(NumberFormatting, SampledFloatsOfEveryMagnitude) {
    // The odd stride changes the lowest mantissa bit at each step, and takes about 520,000 floats
    // in all.
    expectSameAsPrintf(std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::infinity(), 4099);
}

TEST(NumberFormatting, Decimal) {
    char text[maxDecimalLength];
    for (std::uint32_t value : {0u, 1u, 28u, 65535u}) {
        EXPECT_EQ(std::string(text, writeDecimal(text, value)), std::to_string(value));
    }
}

}  // namespace
