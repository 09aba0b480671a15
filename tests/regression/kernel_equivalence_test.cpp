// The forms of the voice kernels against plain transcriptions of their rules, bit for bit: the
// interpolator written on its operations (with the negated odd pair difference), the taps with
// their shortcut away from the ends, the conversions to integers by one instruction, and the kept
// ladder coefficients; and the portable forms that targets without SSE2 use.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/interpolator.h"
#include "base/numeric.h"
#include "synth/voice_filter.h"
#include "tests/support/reference_rules.h"

namespace zumq {
namespace {

// Feeds the same inputs to the fast kernels and to slow transcriptions of their rules, and fails
// on the first float or tap that differs. The plain functions hold the rules; the tests draw
// random inputs for the interpolator and the ladder, and walk fixed grids for the taps and the
// integer conversions. The random tests start the generator from the same state on every run, so a
// reported case number can be reproduced. Adding or removing a draw shifts all the inputs after
// it.
struct Random {
    uint64_t state = 0x243F6A8885A308D3ull;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The upper half is used because the low bits of a generator that wraps at 2^64 repeat
        // with short periods.
        return uint32_t(state >> 32);
    }
};

// The rule written out one rounding at a time, every intermediate a double or a float.
float plainInterpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction) {
    // Rounding to float can reach 1.0: fraction 0xFFFFFFFF gives z = 0.5 after the next line, so z
    // spans -0.5 to 0.5 with both ends included.
    float z = float(double(fraction) * (1.0 / 4294967296.0));
    z = float(double(z) - 0.5);
    const float even1 = float(double(y0) + double(y1));
    const float odd1 = float(double(y1) - double(y0));
    const float even2 = float(double(ym1) + double(y2));
    const float odd2 = float(double(y2) - double(ym1));
    // The float suffixes matter: double(0.10174f) is not the double 0.10174. A product of two
    // floats is exact in a double, so only the subtraction and the final narrowing round.
    const float c3 = float(double(odd2) * double(0.10174f) - double(odd1) * double(0.3603f));
    const float c2 = float(double(even2) * double(0.24614f) - double(even1) * double(0.24618f));
    const float c1 = float(double(odd2) * double(0.17577f) + double(odd1) * double(0.48068f));
    const float c0 = float(double(even2) * double(0.04131f) + double(even1) * double(0.45868f));
    const double zd = z;
    return float(((double(c3) * zd + double(c2)) * zd + double(c1)) * zd + double(c0));
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of which ==
// does.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

TEST(KernelEquivalenceTest, InterpolatorGivesTheRulesBits) {
    Random random;
    for (int n = 0; n < 2000000; ++n) {
        float y[4];
        for (float& v : y) {
            const uint32_t r = random.next();
            // 16-bit samples, shaped samples (any float of that scale) and extremes
            if (n % 3 == 0) v = float(int16_t(r));
            else if (n % 3 == 1) v = float(int32_t(r) % 70000) * (1.0f + float(r >> 20) / 4096.0f);
            else v = std::bit_cast<float>((r & 0x807FFFFFu) | (((r >> 23) % 40 + 110) << 23));
        }
        const uint32_t fraction = n % 7 == 0 ? (n % 2 == 0 ? 0u : 0xFFFFFFFFu) : random.next();
        const float expected = plainInterpolate4(y[0], y[1], y[2], y[3], fraction);
        const float got = reference::interpolate4(y[0], y[1], y[2], y[3], fraction);
        if (bits(got) != bits(expected)) {
            ADD_FAILURE() << "case " << n << ": " << y[0] << " " << y[1] << " " << y[2] << " " << y[3] << " at "
                          << fraction << ": " << got << " instead of " << expected;
            return;
        }
    }
}

// The tap rule as written, without the shortcut.
void plainTaps(uint32_t p, uint32_t out[4], int8_t loopMode, uint32_t frameCount, uint32_t loopEnd,
               uint32_t loopStart) {
    // The tap before p comes last and stays at 0 when p is 0. The additions wrap, so p =
    // 0xFFFFFFFF gives following taps 0 and 1.
    uint32_t tap[4] = {p, p + 1, p + 2, p == 0 ? 0u : p - 1};
    // With no frames this wraps to 0xFFFFFFFF, which is why mode 0 checks for an empty sample
    // before comparing with last.
    const uint32_t last = frameCount - 1;
    const uint32_t end = loopEnd < last ? loopEnd : last;
    // Mode 0 holds the last frame. Mode 1 sends a tap at or past the end to loopStart itself, not
    // to an offset within the loop: with end 12, loopStart 4 and p = 11 the taps are 11, 4, 4, 10.
    // Other modes leave the taps alone.
    for (uint32_t& x : tap) {
        if (loopMode == 0 && frameCount == 0) x = 0;
        else if (loopMode == 0 && x >= last) x = last;
        else if (loopMode == 1 && x >= end) x = loopStart;
    }
    for (int k = 0; k < 4; ++k) out[k] = tap[k];
}

// The run kernels work z out in single precision: the fraction's conversion to single precision
// (rounded once), times 2^-32, minus 0.5. It must give the rule's z, whose products and
// difference are in double, for every fraction: here every 997th fraction (4.3 million) and those
// around the powers of two, where the conversion rounds and the difference loses bits. The
// rule's intermediates pass through volatiles, so that the compiler cannot narrow its double
// difference to single precision itself.
TEST(KernelEquivalenceTest, SinglePrecisionZGivesTheRulesZ) {
    const auto ruleZ = [](uint32_t fraction) {
        volatile double scaled = double(fraction) * interpolator::kFractionScale;
        volatile double difference = double(float(scaled)) - 0.5;
        return float(difference);
    };
    const auto check = [&](uint32_t fraction) {
        const float single = float(fraction) * float(interpolator::kFractionScale) - 0.5f;
        if (bits(single) == bits(ruleZ(fraction))) return true;
        ADD_FAILURE() << "fraction " << fraction;
        return false;
    };
    for (int e = 0; e < 32; ++e)
        for (int64_t d = -3; d <= 3; ++d) ASSERT_TRUE(check(uint32_t((int64_t(1) << e) + d)));
    for (uint64_t fraction = 0; fraction <= 0xFFFFFFFFull; fraction += 997)
        if (!check(uint32_t(fraction))) return;
}

TEST(KernelEquivalenceTest, TapShortcutGivesTheRulesTaps) {
    const uint32_t big = 0xFFFFFFFFu;
    // Modes 2 and -1 match neither branch of the rule, so the shortcut must leave their taps
    // unclamped.
    for (int8_t mode : {int8_t{0}, int8_t{1}, int8_t{2}, int8_t{-1}}) {
        for (uint32_t frames : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 12u, big - 1, big}) {
            for (uint32_t loopEnd : {0u, 1u, 2u, 3u, 5u, 11u, 12u, 13u, big - 2, big}) {
                for (uint32_t loopStart : {0u, 1u, 4u, 9u}) {
                    for (uint32_t p : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 20u, big - 3, big - 2,
                                       big - 1, big}) {
                        uint32_t expected[4];
                        plainTaps(p, expected, mode, frames, loopEnd, loopStart);
                        // The kernel writes signed taps; they are cast back below, since positions
                        // from 2^31 up come out negative.
                        int32_t got[4];
                        computeTaps(p, got, mode, frames, loopEnd, loopStart);
                        for (int k = 0; k < 4; ++k)
                            ASSERT_EQ(uint32_t(got[k]), expected[k])
                                << "mode " << int(mode) << " frames " << frames << " loop " << loopStart << ".."
                                << loopEnd << " p " << p << " tap " << k;
                    }
                }
            }
        }
    }
}

TEST(KernelEquivalenceTest, IntegerConversionsRoundAsNearbyint) {
    // Ties go to the even neighbour in the default rounding mode: 0.5 gives 0, while 1.5 and 2.5
    // both give 2.
    const double cases[] = {0.0,   -0.0,   0.5,    1.5,     2.5,      -0.5,   -1.5,       -2.5,  1e9 + 0.5,
                            -3.49, 3.51,   1e18,   -1e18,   4.5e15,   2147483647.4, -2147483648.4};
    for (double x : cases) {
        EXPECT_EQ(roundToInt64(x), int64_t(std::nearbyint(x))) << x;
        EXPECT_EQ(roundToInt64Portable(x), int64_t(std::nearbyint(x))) << x;
        // Casting a double that does not fit to int32_t is undefined, so large values skip the
        // 32-bit comparison.
        if (std::fabs(x) < 2147483647.0) {
            EXPECT_EQ(roundToInt32(x), int32_t(std::nearbyint(x))) << x;
            EXPECT_EQ(roundToInt32Portable(x), int32_t(std::nearbyint(x))) << x;
        }
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Edge {
        double x;
        int64_t as64;
        int32_t as32;
        const char* why;
    };
    // Expected values are literals because a plain cast of these inputs could be undefined. NaN
    // and anything out of range give the most negative integer, as the SSE2 conversion does, and
    // the portable forms must agree. The range is judged after rounding: 2147483647.5 becomes
    // 2147483648, which fits 64 bits but not 32.
    const Edge edges[] = {
        {kNaN, INT64_MIN, INT32_MIN, "NaN"},
        {kInf, INT64_MIN, INT32_MIN, "infinity"},
        {-kInf, INT64_MIN, INT32_MIN, "minus infinity"},
        {1e300, INT64_MIN, INT32_MIN, "far out of range"},
        {3e9, 3000000000, INT32_MIN, "past the 32-bit range"},
        {2147483647.5, 2147483648, INT32_MIN, "a tie rounding up out of the 32-bit range"},
        {-2147483648.5, -2147483648, INT32_MIN + 0, "a tie rounding to the most negative 32-bit value"},
        {9223372036854775808.0, INT64_MIN, INT32_MIN, "2^63"},
        {-9223372036854775808.0, INT64_MIN, INT32_MIN, "-2^63, in range"},
        {9223372036854774784.0, 9223372036854774784, INT32_MIN, "the largest double below 2^63"},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.why);
        EXPECT_EQ(roundToInt64(e.x), e.as64);
        EXPECT_EQ(roundToInt64Portable(e.x), e.as64);
        EXPECT_EQ(roundToInt32(e.x), e.as32);
        EXPECT_EQ(roundToInt32Portable(e.x), e.as32);
    }
}

// The ladder step as one function, its coefficients worked out inside.
float plainLadderStep(float state[5], float x, float cutoff, float resonance, bool bandPass) {
    // For example, cutoff 1.0 gives h = 0.5, p = 0.1125 and f = -0.775, up to rounding.
    const float h = float(double(cutoff) * 0.5);
    const float p = float(double(h) * double(h) * double(0.45f));
    const float f = float(2.0 * double(p) - 1.0);
    const float fb = ladderFeedback(cutoff, resonance);
    // The feedback reads state[4] before this step updates it, so it is the fourth stage's output
    // from the previous step.
    const float in = float(double(x) / 32767.0 - double(fb) * double(state[4]));
    // Each later stage needs the old output of the stage before it as well as the new one, so
    // these are saved before being overwritten.
    const float t1 = state[1], t2 = state[2], t3 = state[3];
    state[1] = float((double(in) + double(state[0])) * double(p) - double(f) * double(state[1]));
    state[2] = float((double(state[1]) + double(t1)) * double(p) - double(f) * double(state[2]));
    state[3] = float((double(state[2]) + double(t2)) * double(p) - double(f) * double(state[3]));
    state[4] = float((double(state[3]) + double(t3)) * double(p) - double(f) * double(state[4]));
    // Must follow the first stage, which still reads the previous input from state[0].
    state[0] = in;
    if (bandPass) return float((double(state[3]) - double(state[4])) * 3.0 * 32767.0);
    return float(double(state[4]) * 32767.0);
}

TEST(KernelEquivalenceTest, LadderStepWithKeptCoefficientsGivesTheRulesBits) {
    Random random;
    for (int n = 0; n < 20000; ++n) {
        const float cutoff = float(random.next() % 1600) / 1000.0f;
        const float resonance = float(random.next() % 1001) / 1000.0f;
        const float x = float(int16_t(random.next()));
        float a[5], b[5];
        // Both copies start from the same state, between -1 and 1, because each call changes its
        // own in place.
        for (int k = 0; k < 5; ++k) a[k] = b[k] = float(int32_t(random.next() % 2001) - 1000) / 1000.0f;
        const bool bandPass = n % 2 == 1;
        const float viaCall = plainLadderStep(a, x, cutoff, resonance, bandPass);
        const float viaKept = ladderStep(b, x, ladderCoefficients(cutoff, resonance), bandPass);
        ASSERT_EQ(bits(viaCall), bits(viaKept)) << n;
        // The low-pass output shows only state[4], so the states are compared too; a difference
        // elsewhere would be heard only in later steps.
        for (int k = 0; k < 5; ++k) ASSERT_EQ(bits(a[k]), bits(b[k])) << n << " state " << k;
    }
}

}  // namespace
}  // namespace zumq
