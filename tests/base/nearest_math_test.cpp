// The Windows build's sine, cosine and hyperbolic sine, checked on Linux against the C library
// the Linux build uses: rounded to single precision, as the engine uses them, they must agree
// bit for bit. This test compares about a million floats of each range (both signs); with
// ZUMQ_NEAREST_MATH_STRIDE=1 it compares every one of them (some hours on one core).
#include "base/nearest_math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace zumq {
namespace {

struct SweepCase {
    const char* name;
    double (*ours)(double);
    double (*library)(double);
    uint32_t firstBits, endBits;  // positive floats with these bit patterns, and their negatives
};

double librarySin(double x) { return std::sin(x); }
double libraryCos(double x) { return std::cos(x); }
double librarySinh(double x) { return std::sinh(x); }

// Returns the first float whose single-precision results differ, or NaN when none does.
float firstDifference(const SweepCase& c, uint32_t stride, int64_t& compared) {
    for (uint32_t bits = c.firstBits; bits < c.endBits; bits += stride) {
        for (const uint32_t sign : {0u, 0x80000000u}) {
            const float x = std::bit_cast<float>(bits | sign);
            const float ours = float(c.ours(double(x)));
            const float library = float(c.library(double(x)));
            compared += 1;
            if (std::bit_cast<uint32_t>(ours) != std::bit_cast<uint32_t>(library)) return x;
        }
    }
    return NAN;
}

TEST(NearestMath, RoundedToFloatTheyEqualTheLinuxLibrary) {
    // 0x4C800000 is 2^26, the end of the range the functions compute themselves; 0x42C00000 is 96,
    // past where sinh leaves single precision; 0x7F800000 is infinity. The strides are odd, so
    // that every bit of the mantissa varies.
    const SweepCase cases[] = {
        {"sin", sinNearest, librarySin, 0, 0x4C800000},
        {"cos", cosNearest, libraryCos, 0, 0x4C800000},
        {"sinh", sinhNearest, librarySinh, 0, 0x42C00000},
        {"sinh beyond float", sinhNearest, librarySinh, 0x42C00000, 0x7F800001},
    };
    const char* strideSetting = std::getenv("ZUMQ_NEAREST_MATH_STRIDE");
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t compared = 0;
        const uint32_t stride = strideSetting != nullptr ? uint32_t(std::strtoul(strideSetting, nullptr, 10))
                                                         : uint32_t(c.endBits - c.firstBits) / 500000u | 1u;
        const float x = firstDifference(c, stride, compared);
        EXPECT_TRUE(std::isnan(x)) << "first difference at " << std::hexfloat << x;
        EXPECT_GT(compared, 1000);
    }
}

TEST(NearestMath, ExactValuesAndSpecialArguments) {
    struct Case {
        double (*function)(double);
        double in;
        double expected;
        const char* why;
    };
    const Case cases[] = {
        {sinNearest, 0.0, 0.0, "sin 0"},
        {cosNearest, 0.0, 1.0, "cos 0"},
        {sinhNearest, 0.0, 0.0, "sinh 0"},
        {sinNearest, 0x1p-30, 0x1p-30, "sin x is x below 2^-26 (x^3/6 is below half an ulp)"},
        {sinhNearest, 0x1p-30, 0x1p-30, "sinh x is x below 2^-26"},
        {cosNearest, 0x1p-30, 1.0, "cos x rounds to 1 below 2^-27"},
        {sinhNearest, 800.0, HUGE_VAL, "sinh overflows double precision beyond 710.5"},
        {sinhNearest, -800.0, -HUGE_VAL, "and keeps its sign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(std::bit_cast<uint64_t>(c.function(c.in)), std::bit_cast<uint64_t>(c.expected));
    }
    // The sign of a zero survives.
    EXPECT_TRUE(std::signbit(sinNearest(-0.0)));
    EXPECT_TRUE(std::signbit(sinhNearest(-0.0)));
    EXPECT_TRUE(std::isnan(sinNearest(NAN)));
    EXPECT_TRUE(std::isnan(cosNearest(INFINITY)));
    EXPECT_TRUE(std::isnan(sinhNearest(NAN)));
}

}  // namespace
}  // namespace zumq
