#include "base/fixed32.h"
#include "base/numeric.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace zumq {
namespace {

// Two independent channel statements with a rounding to float each, then a widening use. gcc at
// -O2 with SLP vectorisation folds the float conversion away in exactly this shape, leaving a
// 53-bit value; the build flags must keep the rounding.
[[gnu::noinline]] void fadePair(double x, double y, double m, double hl, double hr, double g, bool fade,
                                double& outLeft, double& outRight) {
    double L = x, R = y;
    if (fade) {
        L = roundToFloat(L * (1 - m) + hl * m);
        R = roundToFloat(R * (1 - m) + hr * m);
    }
    outLeft = L * g;
    outRight = R * g;
}

TEST(NumericTest, PairedRoundingsSurviveTheOptimiser) {
    const double x = 1000.123456789, y = -2000.987654321, m = 0.3, hl = 17.0000001, hr = -3.3333333, g = 0.7;
    double left = 0, right = 0;
    fadePair(x, y, m, hl, hr, g, true, left, right);
    volatile float roundedLeft = float(x * (1 - m) + hl * m);
    volatile float roundedRight = float(y * (1 - m) + hr * m);
    EXPECT_EQ(std::bit_cast<uint64_t>(left), std::bit_cast<uint64_t>(double(roundedLeft) * g));
    EXPECT_EQ(std::bit_cast<uint64_t>(right), std::bit_cast<uint64_t>(double(roundedRight) * g));
}

// The single-precision shortcuts of the oscillator runs: a 16-bit sample times a float is exact in
// double, so its rounding to single precision is the single-precision product; a sum or
// difference of two floats rounded in double and then in single precision is the single-precision
// one. Four million pairs of each: any float bit patterns (subnormals, huge values, infinities
// and NaNs among them) against every sample value.
TEST(NumericTest, SingleRoundingsOfTheOscillatorRunsAreTheSinglePrecisionOperations) {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 32);
    };
    // Any two NaNs count as the same: of two NaN operands the two forms may keep different ones,
    // and the runs' NaNs all come from invalid operations, with the one default payload.
    const auto same = [](float a, float b) {
        return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (a != a && b != b);
    };
    int productsDiffering = 0, sumsDiffering = 0;
    for (int k = 0; k < (1 << 22); ++k) {
        const float w = std::bit_cast<float>(next());
        const int16_t x = int16_t(k);  // every sample value, 64 times
        const float a = std::bit_cast<float>(next()), b = std::bit_cast<float>(next());
        volatile float fx = float(x), fw = w, fa = a, fb = b;  // single-precision operations, not folded
        productsDiffering += !same(roundToFloat(double(x) * double(w)), fx * fw);
        sumsDiffering += !same(roundToFloat(double(a) + double(b)), fa + fb);
        sumsDiffering += !same(roundToFloat(double(a) - double(b)), fa - fb);
    }
    EXPECT_EQ(productsDiffering, 0);
    EXPECT_EQ(sumsDiffering, 0);
}

TEST(NumericTest, RoundingIsNearestEven) {
    struct Case {
        double in;
        int64_t expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0.5, 0, "tie goes to the even neighbour below"},
        {1.5, 2, "tie goes to the even neighbour above"},
        {2.5, 2, "tie goes to even, not away from zero"},
        {-2.5, -2, "negative tie goes to even"},
        {-0.4999, 0, "below the tie rounds toward zero"},
        {32766.6, 32767, "above the tie rounds up"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(roundToInt64(c.in), c.expected);
        EXPECT_EQ(roundToInt32(c.in), int32_t(c.expected));
    }
}

TEST(NumericTest, RoundedIndexModIsNonNegative) {
    EXPECT_EQ(roundedIndexMod(359.6, 360), 0);
    EXPECT_EQ(roundedIndexMod(-1.0, 360), 359);
    EXPECT_EQ(roundedIndexMod(16384.0, 16384), 0);
    EXPECT_EQ(roundedIndexMod(-16385.0, 16384), 16383);
}

TEST(NumericTest, FixedPointKeepsTheFractionWhenTheIntegerPartChanges) {
    const Fixed32 p = (Fixed32{7} << 32) | 0x80000000u;
    const Fixed32 moved = withIntegerPart(p, 3);
    EXPECT_EQ(integerPart(moved), 3u);
    EXPECT_EQ(fractionPart(moved), 0x80000000u);
    EXPECT_EQ(ratioToStep(2.0), Fixed32{1} << 33);
}

}  // namespace
}  // namespace zumq
