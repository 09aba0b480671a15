/*
 * Steps a voice's two LFOs frame by frame and checks when the degree index moves and what the
 * output is. The first test counts calls through one full cycle; the second compares outputs with
 * sine table entries scaled by the envelope level. Index and depth are independent, so an LFO that
 * was never started still turns.
 */
#include "synth/lfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "synth/synth_voice.h"
#include "synth/wave_tables.h"

namespace zumq {
namespace {

TEST(LfoTest, CycleLastsThreeHundredSixtyStepsAndWrapsAfterDegree359) {
    struct Case {
        int32_t stepFrames;
        int32_t cycleFrames;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 360, "stepFrames 0 moves one degree every frame"},
        {42, 15480, "43-frame steps: 360 x 43 frames, 2.85 Hz"},
    };
    auto tables = std::make_unique<WaveTables>();
    buildWaveTables(*tables);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice;
        voice.preset.lfo1StepFrames = c.stepFrames;
        voice.preset.lfo2StepFrames = c.stepFrames;
        synthNoteOn(voice, 0);
        stepLfos(voice, *tables);
        // With stepFrames 42 the first call only counts; with 0 it already moves to degree 1.
        EXPECT_EQ(voice.lfo1Index, c.stepFrames == 0 ? 1 : 0);
        for (int k = 1; k < c.stepFrames + 1; ++k) stepLfos(voice, *tables);
        EXPECT_EQ(voice.lfo1Index, 1) << "the first degree is reached after stepFrames + 1 frames";
        // Brings the total to cycleFrames - 1 calls. For 43-frame steps that is 15479, and degree
        // 359 began at call 359 x 43 = 15437, so a single further call must wrap.
        for (int k = c.stepFrames + 1; k < c.cycleFrames - 1; ++k) stepLfos(voice, *tables);
        EXPECT_EQ(voice.lfo1Index, 359);
        stepLfos(voice, *tables);
        EXPECT_EQ(voice.lfo1Index, 0);
        EXPECT_EQ(voice.lfo1StepCount, 0);
        EXPECT_EQ(voice.lfo2Index, 0) << "LFO 2 keeps the same time";
    }
}

TEST(LfoTest, OutputIsTheDegreeSineTimesTheDepthAndThePhaseRunsAtDepthZero) {
    auto tables = std::make_unique<WaveTables>();
    buildWaveTables(*tables);
    SynthVoice voice;
    voice.preset.lfo1Sustain = 0.5f;  // attack and decay 1 frame each, then depth 0.5
    voice.preset.lfo2Attack = 1.0f;   // 1024 frames: the depth is still tiny
    synthNoteOn(voice, 0);
    for (int k = 0; k < 90; ++k) stepLfos(voice, *tables);
    EXPECT_EQ(voice.lfo1Index, 90);
    // The product is taken in double and rounded to float once; the bit comparison holds the code
    // to that.
    EXPECT_EQ(std::bit_cast<uint32_t>(voice.lfo1Out),
              std::bit_cast<uint32_t>(float(double(tables->degreeSineTable[90]) * 0.5)));
    // Index and level are both read after the last call, so the output must use the values that
    // call left behind.
    EXPECT_EQ(std::bit_cast<uint32_t>(voice.lfo2Out),
              std::bit_cast<uint32_t>(float(double(tables->degreeSineTable[90]) * double(voice.envelopes[kLfo2Envelope].level))));

    SynthVoice silent;  // never started: depth 0, off
    for (int k = 0; k < 90; ++k) stepLfos(silent, *tables);
    EXPECT_EQ(silent.lfo1Index, 90);
    EXPECT_EQ(silent.lfo1Out, 0.0f);
}

}  // namespace
}  // namespace zumq
