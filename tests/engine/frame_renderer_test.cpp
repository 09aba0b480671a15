/*
 * Drives finishFrame on a hand-filled MasterBus and pins how the float mix becomes the integer
 * outLeft and outRight. The mix is scaled by masterVolume and by two ramped levels, song volume
 * and master fade, then clipped to plus or minus 32767 and rounded. The ramps step before the gain
 * is applied, so a test that wants unity gain starts both levels one step short of 1.
 */
#include "engine/frame_renderer.h"

#include <gtest/gtest.h>

#include <limits>

namespace zumq {
namespace {

// All ramps at full level after this frame's step: 0.997 rises to exactly 1.0.
void setFullLevel(MasterBus& master, float mixLeft, float mixRight) {
    master.masterVolume = 1.0f;
    master.songVolumeLevel = 0.997f;
    master.songVolumeTarget = 1.0f;
    master.masterFadeLevel = 0.997f;
    master.masterFadeTarget = 1.0f;
    master.mixLeft = mixLeft;
    master.mixRight = mixRight;
}

TEST(FrameRendererTest, OutputStageClipsAndRounds) {
    struct Case {
        float mix;
        int32_t expected;
        const char* why;
    };
    const Case kCases[] = {
        {32767.0f, 32767, "full scale passes"},
        {40000.0f, 32767, "clipped to +1"},
        {-40000.0f, -32767, "clipped to -1, never -32768"},
        {0.0f, 0, "silence is exact"},
        {16383.5f, 16384, "16383.5 / 32767 * 32767 rounds to nearest"},
        {std::numeric_limits<float>::quiet_NaN(), 0, "NaN maps to silence"},
        {std::numeric_limits<float>::infinity(), 32767, "infinity clips"},
        {-std::numeric_limits<float>::infinity(), -32767, "negative infinity clips"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        MasterBus master;
        // The right side gets the negated mix, so a case covers both signs: 16383.5 must give
        // 16384 on the left and -16384 on the right.
        setFullLevel(master, c.mix, -c.mix);
        finishFrame(master);
        EXPECT_EQ(master.songVolumeLevel, 1.0f);
        EXPECT_EQ(master.outLeft, c.expected);
        EXPECT_EQ(master.outRight, c.mix != c.mix ? 0 : -c.expected);
    }
}

TEST(FrameRendererTest, SongVolumeRampRisesIn334FramesThenAlternates) {
    MasterBus master;
    master.masterVolume = 1.0f;
    master.songVolumeTarget = 1.0f;
    master.masterFadeTarget = 1.0f;
    int frames = 0;
    // Steps of 0.003 come to about 0.999 after 333 frames, so the 334th reaches 1. The bound of
    // 1000 ends the loop if the level never arrives.
    while (master.songVolumeLevel < 1.0f && frames < 1000) {
        finishFrame(master);
        ++frames;
    }
    EXPECT_EQ(frames, 334);
    EXPECT_EQ(master.masterFadeLevel.load(), 1.0f);
    finishFrame(master);
    EXPECT_EQ(master.songVolumeLevel, 0.997f) << "a level at its target steps down";
    finishFrame(master);
    EXPECT_EQ(master.songVolumeLevel, 1.0f);
}

TEST(FrameRendererTest, RampAtZeroWithTargetZeroStaysAtZero) {
    MasterBus master;
    master.masterVolume = 1.0f;
    // A loud mix, so that the zero output can come from the ramps alone.
    master.mixLeft = 30000.0f;
    for (int i = 0; i < 3; ++i) {
        finishFrame(master);
        EXPECT_EQ(master.songVolumeLevel, 0.0f);
        EXPECT_EQ(master.outLeft, 0);
    }
}

TEST(FrameRendererTest, MasterVolumeAppliesBeforeTheRamps) {
    MasterBus master;
    setFullLevel(master, 32767.0f, 0.0f);
    master.masterVolume = 0.5f;
    finishFrame(master);
    EXPECT_EQ(master.outLeft, 16384) << "0.5 * 32767 = 16383.5 rounds to the even 16384";
}

}  // namespace
}  // namespace zumq
