/*
 * Checks entries, ranges and zero crossings of the built wave tables against fixed numbers. The
 * fixture builds the tables before the first test and frees them after the last. In between, the
 * tests share them through one static pointer and only read them, so they can run in any order.
 */
#include "synth/wave_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/synth/wave_tables_suite.h"

namespace zumq {
namespace {

class WaveTablesTest : public WaveTablesSuite {};

TEST_F(WaveTablesTest, LengthFollowsTheSinglePrecisionClock) {
    EXPECT_EQ(tables->waveTableLength, kWaveTableLength);
    EXPECT_EQ(tables->sawTable[kWaveTableLength], 0) << "spare entries stay zero";
}

TEST_F(WaveTablesTest, SawWrapsThroughSixteenBits) {
    struct Case {
        int index;
        int16_t expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0, "zero crossing at t = 0"},
        {22047, 32766, "last entry before the 16-bit wrap"},
        {22048, -32768, "the falling edge comes from the wrap alone"},
        {66199 + 1, -32768, "second wrap one period of 44152 entries later"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(tables->sawTable[c.index], c.expected);
    }
}

TEST_F(WaveTablesTest, SineHasTwoPeriodsWithItsCrossingAt44123) {
    const int16_t* sine = tables->sineTable;
    EXPECT_EQ(sine[0], 0);
    EXPECT_EQ(*std::max_element(sine, sine + kWaveTableLength), 32767);
    EXPECT_EQ(*std::min_element(sine, sine + kWaveTableLength), -32767);
    int crossing = 0;
    // The scan starts at 1 because it looks back one entry, and it stops at the first rise from
    // below zero. The zero at entry 0 is not counted; crossing stays 0 if there is no such rise.
    for (int i = 1; i < kWaveTableLength && crossing == 0; ++i)
        if (sine[i - 1] < 0 && sine[i] >= 0) crossing = i;
    EXPECT_EQ(crossing, 44123);
}

TEST_F(WaveTablesTest, WhiteNoiseComesFromTheSeededGenerator) {
    // state = state * 214013 + 2531011 from 1 gives r = 41, 18467, 6334, ... (entry r - 16384)
    EXPECT_EQ(tables->whiteNoiseTable[0], 41 - 16384);
    EXPECT_EQ(tables->whiteNoiseTable[1], 18467 - 16384);
    EXPECT_EQ(tables->whiteNoiseTable[2], 6334 - 16384);
    const int16_t* noise = tables->whiteNoiseTable;
    // r has 15 bits, 0 to 32767, so subtracting 16384 gives -16384 to 16383.
    EXPECT_GE(*std::min_element(noise, noise + kWaveTableLength), -16384);
    EXPECT_LE(*std::max_element(noise, noise + kWaveTableLength), 16383);
}

TEST_F(WaveTablesTest, PinkNoiseStaysInItsRangeWithAPositiveMean) {
    // Seven rows of a Voss-McCartney generator plus a white term, worked through from the seed
    EXPECT_EQ(tables->pinkNoiseTable[0], -17282);
    EXPECT_EQ(tables->pinkNoiseTable[1], -14034);
    EXPECT_EQ(tables->pinkNoiseTable[2], -10968);
    const int16_t* pink = tables->pinkNoiseTable;
    // The sum has the sign of the mean. At up to 23211 an entry, 32 bits would be sure to hold
    // only about 92,500 entries.
    long long sum = 0;
    for (int i = 0; i < kWaveTableLength; ++i) sum += pink[i];
    EXPECT_GT(sum, 0);
    EXPECT_GE(*std::min_element(pink, pink + kWaveTableLength), -20480);
    EXPECT_LE(*std::max_element(pink, pink + kWaveTableLength), 23211);
}

TEST_F(WaveTablesTest, DegreeSineTable) {
    EXPECT_EQ(tables->degreeSineTable[0], 0.0f);
    // Floats just below 1 are about 6e-8 apart, so the tolerance admits 1 or the float right below
    // it.
    EXPECT_NEAR(tables->degreeSineTable[90], 1.0f, 1e-7f);
    EXPECT_LT(tables->degreeSineTable[270], -0.9999f);
}

}  // namespace
}  // namespace zumq
