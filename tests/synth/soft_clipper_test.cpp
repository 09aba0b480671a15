#include "synth/soft_clipper.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace zumq {
namespace {

TEST(SoftClipperTest, DriveOneIsOffAndEveryOtherDriveBends) {
    struct Case {
        float v;
        float drive;
        float expected;
        const char* why;
    };
    // Full scale is 32767, so 16383.5 is x = 0.5. At drive -1 and x = 1 the numerator is 1 x (1 -
    // 1) = 0 as well, and a plain division would give NaN instead of 0.
    constexpr Case kCases[] = {
        {16383.5f, 1.0f, 16383.5f, "drive exactly 1.0: the signal passes bit for bit"},
        {-32767.5f, 1.0f, -32767.5f, "drive 1.0 passes values beyond full scale as well"},
        {12345.678f, 1.0f, 12345.678f, "drive 1.0: no round trip through +-1"},
        // x = 0.5: y = 0.5 (0.5 + 0.999) / (0.5 (0.999 - 1) + 0.25 + 1)
        {16383.5f, 0.999f, 19654.955078125f, "0.999 is not 1: the curve applies"},
        // x = 0.5: 0.25 / (0.25 - 0.5 + 1) = 1/3
        {16383.5f, 0.0f, 10922.333984375f, "drive 0: x|x| / (x^2 - |x| + 1)"},
        {-8000.0f, 2.0f, -13770.3525390625f, "odd curve: negative input, drive above 1 lifts"},
        {32767.0f, -1.0f, 0.0f, "drive -1 at full scale: zero denominator gives 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // Comparing bits also tells -0 from +0. The streamed call runs only on failure and prints
        // the decimal value.
        EXPECT_EQ(std::bit_cast<uint32_t>(softClip(c.v, c.drive)), std::bit_cast<uint32_t>(c.expected))
            << softClip(c.v, c.drive);
    }
}

// The lanes scale the clipper's input by a single-precision division; it must give the double
// division's bits for every input. Every 1021st bit pattern (4.2 million: each exponent with
// many mantissas, both signs, subnormals and NaNs) and the special values. The divisor is read
// through a volatile, so that the compiler cannot narrow the double division to single precision
// itself (which it does where it knows both operands are single-precision values).
TEST(SoftClipperTest, SinglePrecisionInputScaleGivesTheDoubleDivisionsBits) {
    static volatile double scaleInDouble = 32767.0;
    const double divisor = scaleInDouble;
    const auto check = [divisor](float v) {
        const uint32_t inDouble = std::bit_cast<uint32_t>(static_cast<float>(double(v) / divisor));
        const uint32_t single = std::bit_cast<uint32_t>(v / kClipperScale);
        if (single == inDouble && std::bit_cast<uint32_t>(clipperInput(v)) == inDouble) return true;
        ADD_FAILURE() << "bits " << std::hex << std::bit_cast<uint32_t>(v);
        return false;
    };
    using Limits = std::numeric_limits<float>;
    for (const float v : {0.0f, -0.0f, Limits::infinity(), -Limits::infinity(), Limits::quiet_NaN(), Limits::max(),
                          Limits::min(), Limits::denorm_min(), -Limits::denorm_min(), 32767.0f, -32768.0f})
        ASSERT_TRUE(check(v));
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFull; bits += 1021)
        if (!check(std::bit_cast<float>(uint32_t(bits)))) return;
}

}  // namespace
}  // namespace zumq
