/*
 * Checks the drive curve bit for bit, from the exact bypass at 1.0 to a zero denominator.
 */
#include "synth/soft_clipper.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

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

}  // namespace
}  // namespace zumq
