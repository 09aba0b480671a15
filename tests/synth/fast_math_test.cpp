/*
 * Pins the fast base-2 exponential, logarithm and power to exact float results, their
 * approximation errors included. Worked values cover integers, fractions and out-of-range input,
 * and a sweep compares integer powers of two with std::ldexp. The zero-base power cases join the
 * two halves: they start from the logarithm's -127 and end in the exponential's wrap.
 */
#include "synth/fast_math.h"
#include "tests/support/same_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace zumq {
namespace {

struct FastCase {
    float in;
    float expected;
    const char* why;
};

TEST(FastMathTest, Exp2MatchesWorkedValues) {
    constexpr FastCase kCases[] = {
        {0.0f, 1.0f, "integer: the correction vanishes"},
        {1.0f, 2.0f, "integer: exact"},
        {0.5f, 1.4150696f, "mid-octave: about 0.06 % sharp"},
        {1.0f / 12.0f, 1.0573807f, "one semitone"},
        {-508.0f, 16.0f, "out of range wraps through the low 32 bits"},
    };
    for (const FastCase& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(fastExp2(c.in), c.expected);
    }
}

TEST(FastMathTest, Exp2OfIntegersIsExactAndContinuousAcrossThem) {
    // -126 to 127 are the exponents of normal floats, so no expected power is a denormal or an
    // infinity.
    for (int k = -126; k <= 127; ++k) {
        SCOPED_TRACE(k);
        expectSameBits(fastExp2(float(k)), std::ldexp(1.0f, k));
    }
    // Just below an integer the correction tends to 0: the value meets 2^k without a step.
    const float below = fastExp2(std::nextafter(3.0f, 0.0f));
    // The bound includes 8 itself, since a result this close may round onto it.
    EXPECT_LE(below, 8.0f);
    EXPECT_GT(below, 7.9999f);
}

TEST(FastMathTest, Log2MatchesWorkedValues) {
    constexpr FastCase kCases[] = {
        {1.0f, 0.0f, "power of two: exact"},
        {8.0f, 3.0f, "power of two: exact"},
        {0.25f, -2.0f, "negative exponent: exact"},
        {0.0f, -127.0f, "the bit pattern 0 gives -127"},
    };
    for (const FastCase& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(fastLog2(c.in), c.expected);
    }
}

TEST(FastMathTest, PowMatchesWorkedValues) {
    struct PowCase {
        float a, b, expected;
        const char* why;
    };
    // The wraps by hand: 4 x -127 = -508, biased -381, which is 131 modulo 512, so the sign is
    // clear and the value is 2^(131 - 127) = 16. 2 x -127 = -254, biased -127, which is 385 = 256
    // + 129: sign set, 2^2, so -4.
    constexpr PowCase kCases[] = {
        {3.0f, 1.0f, 3.0085449f, "close to, not exactly, a"},
        {5.0f, 0.0f, 1.0f, "power 0 is 1"},
        {0.0f, 4.0f, 16.0f, "log of 0 is -127, 2^-508 wraps to 16"},
        {0.0f, 2.0f, -4.0f, "2^-254 wraps to the pattern of -4"},
    };
    for (const PowCase& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(fastPow(c.a, c.b), c.expected);
    }
}

}  // namespace
}  // namespace zumq
