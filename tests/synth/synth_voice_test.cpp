#include "synth/synth_voice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/wave_tables.h"
#include "tests/support/same_bits.h"
#include "tests/synth/wave_tables_suite.h"

namespace zumq {
namespace {

// A sustaining voice with unit gains and no filter or clipper, so that a frame's output is the
// oscillators' sum as it stands; the envelopes move only after the frame.
SynthVoice sustainingVoice(uint8_t osc1Wave, uint8_t osc2Wave) {
    SynthVoice voice;
    voice.preset.osc1Wave = osc1Wave;
    voice.preset.osc2Wave = osc2Wave;
    voice.preset.voiceFilterType = 2;
    voice.preset.drive = 1.0f;
    voice.preset.env1Sustain = voice.preset.env2Sustain = 1.0f;
    voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = kStageSustain;
    voice.envelopes[kEnvelope1].level = voice.envelopes[kEnvelope2].level = 1.0f;
    voice.osc1Gain = voice.osc2Gain = 1.0f;
    voice.osc1VolBase = voice.osc2VolBase = 1.0f;
    return voice;
}

// A 64-frame one-shot sample with its 4 guard zeros.
struct ConstantSample {
    std::vector<int16_t> left = std::vector<int16_t>(68, 0);
    std::vector<int16_t> right = std::vector<int16_t>(68, 0);
    ConstantSample(int16_t l, int16_t r) {
        for (int k = 0; k < 64; ++k) left[k] = l, right[k] = r;
    }
};

class SynthVoiceTest : public WaveTablesSuite {
protected:
    struct Positions {
        Fixed32 osc1 = 0, osc2 = Fixed32{10} << 32, sub = 0;
        int32_t active1 = 3, active2 = 3;
    };
    float renderFrame(SynthVoice& voice, const ConstantSample& sample, float& rightOut, Positions& p,
                      Fixed32 targetStep, float level = 0.5f) {
        return renderSynth(voice, *tables, sample.left.data(), sample.right.data(), 2, 0, 64, 0, rightOut, level,
                            p.active1, p.active2, p.osc1, p.osc2, p.sub, targetStep);
    }
};

// Four equal samples v at fraction 0 interpolate to float(c0 + c2 / 4): 1999.9199 for 2000,
// 999.95996 for 1000.
constexpr float kInterpolated2000 = 1999.919921875f;
constexpr float kInterpolated1000 = 999.9599609375f;

TEST_F(SynthVoiceTest, StereoSampleOnOscillatorTwoTurnsMonoFromTheSubOscillatorOn) {
    struct Case {
        uint8_t subEnabled;
        float left;
        float right;
        const char* why;
    };
    constexpr Case kCases[] = {
        // Oscillator 1 reads the sine table at zero gain: it adds nothing but sets the channels.
        {0, 0.5f * kInterpolated2000, 506.97998046875f, "no sub: oscillator 2 adds float(b_right x 0.5) to 7"},
        {1, 0.5f * kInterpolated2000, 7.0f, "wave-table sub: the rest of the call is single-channel"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice = sustainingVoice(kWaveSine, kWaveSample);
        voice.osc1Gain = 0.0f;
        voice.preset.subEnabled = c.subEnabled;
        voice.preset.subLevel = 1.0f;
        ConstantSample sample(2000, 1000);
        float rightOut = 7.0f;
        Positions p;
        expectSameBits(renderFrame(voice, sample, rightOut, p, kFixedOne), c.left);
        expectSameBits(rightOut, c.right);
    }
}

TEST_F(SynthVoiceTest, StepsBelowSixteenUnitsPlayAtSixteen) {
    struct Case {
        Fixed32 targetStep;
        float stepModulation;  // envelope 2 entry of the oscillator 2 step column; envelopes[kEnvelope2].level is 0.5
        Fixed32 advance;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0.0f, 16, "a zero step"},
        {Fixed32{1} << 30, -1.0f, 16, "2^30 modulated by -0.5 x 2^32: negative, plays at 16"},
        {15, 0.0f, 16, "15 units"},
        {Fixed32{1} << 30, 0.0f, Fixed32{1} << 30, "a quarter frame stands as it is"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice = sustainingVoice(kWaveOff, kWaveSample);
        voice.envelopes[kEnvelope2].level = 0.5f;
        voice.preset.modMatrix[kModEnv2][kModOsc2Step] = c.stepModulation;
        ConstantSample sample(2000, 1000);
        float rightOut = 0.0f;
        Positions p;
        const Fixed32 start = p.osc2;
        renderFrame(voice, sample, rightOut, p, c.targetStep);
        EXPECT_EQ(p.osc2 - start, c.advance);
    }
}

TEST_F(SynthVoiceTest, WaveTableStepsAreTakenSixtyFiveTimesAndTheSubRunsAnOctaveDown) {
    SynthVoice voice = sustainingVoice(kWaveSaw, kWaveOff);
    voice.preset.subEnabled = 1;
    ConstantSample sample(0, 0);
    float rightOut = 0.0f;
    Positions p;
    renderFrame(voice, sample, rightOut, p, kFixedOne);
    EXPECT_EQ(p.osc1, Fixed32{65} << 32);
    EXPECT_EQ(p.sub, (Fixed32{65} << 32) / 2) << "half the step, 32.5 entries";
    EXPECT_EQ(voice.osc1Step, kFixedOne) << "a zero step jumps to the target, glide or not";
}

TEST_F(SynthVoiceTest, AOneShotSampleEndStopsItsOscillatorAndKeepsTheFraction) {
    SynthVoice voice = sustainingVoice(kWaveOff, kWaveSample);
    ConstantSample sample(2000, 1000);
    float rightOut = 0.0f;
    Positions p;
    p.osc2 = (Fixed32{63} << 32) | 0x40000000u;
    renderFrame(voice, sample, rightOut, p, kFixedOne);
    EXPECT_EQ(p.osc2, (Fixed32{64} << 32) | 0x40000000u);
    EXPECT_EQ(p.active2, 0);
    EXPECT_EQ(p.active1, 3);
}

TEST_F(SynthVoiceTest, GlideMovesByTheGlideStepAndStopsOnTheTarget) {
    SynthVoice voice = sustainingVoice(kWaveSaw, kWaveOff);
    voice.preset.glideStep = 1000;
    voice.osc1Step = kFixedOne;
    ConstantSample sample(0, 0);
    float rightOut = 0.0f;
    Positions p;
    renderFrame(voice, sample, rightOut, p, kFixedOne + 2500);
    EXPECT_EQ(voice.osc1Step, kFixedOne + 1000);
    renderFrame(voice, sample, rightOut, p, kFixedOne + 2500);
    renderFrame(voice, sample, rightOut, p, kFixedOne + 2500);
    EXPECT_EQ(voice.osc1Step, kFixedOne + 2500) << "the third step would pass the target";
    renderFrame(voice, sample, rightOut, p, kFixedOne);
    EXPECT_EQ(voice.osc1Step, kFixedOne + 1500) << "downward by the same step";
}

TEST_F(SynthVoiceTest, WaveCodesOutsideTheTablePlayAsOff) {
    struct Case {
        uint8_t osc1Wave;
        uint8_t osc2Wave;
        const char* why;
    };
    constexpr Case kCases[] = {
        {kWaveOff, kWaveOff, "both off: nothing but the filter state"},
        {2, 7, "codes 2 and 7 do not exist and play as off"},
        {255, 200, "nor do the codes above 6"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice = sustainingVoice(c.osc1Wave, c.osc2Wave);
        voice.preset.subEnabled = 1;
        ConstantSample sample(2000, 1000);
        float rightOut = 0.0f;
        Positions p;
        const Positions before = p;
        expectSameBits(renderFrame(voice, sample, rightOut, p, kFixedOne), 0.0f);
        expectSameBits(rightOut, 0.0f);
        EXPECT_EQ(p.osc1, before.osc1);
        EXPECT_EQ(p.osc2, before.osc2);
        EXPECT_EQ(p.sub, before.sub);
    }
}

TEST(CombineOscillatorsTest, JoinsByMode) {
    struct Case {
        int8_t mode;
        float a;
        float b;
        float expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 1000.0f, 250.5f, 1250.5f, "mode 0 adds"},
        {7, 1000.0f, 250.5f, 1250.5f, "any unknown mode adds"},
        {1, 1000.0f, 250.5f, 749.5f, "mode 1 subtracts"},
        {2, 1000.0f, 16383.5f, 750.0f, "mode 2: e = 16383.5 / 32767 x 0.5 + 0.5 = 0.75"},
        {2, 1000.0f, -32767.0f, 0.0f, "mode 2: full negative b closes the gate"},
        {3, 1000.0f, 32767.0f, 500.0f, "mode 3: a / (e + 1) with e = 1"},
        {3, 1000.0f, -98301.0f, 0.0f, "mode 3: b = -3 x 32767 makes e + 1 zero; the result is 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(combineOscillators(c.mode, c.a, c.b), c.expected);
    }
}

TEST(SynthVoiceResetTest, ResetSilencesButKeepsThePresetAndOtherRates) {
    SynthVoice voice = sustainingVoice(kWaveSaw, kWaveSine);
    voice.envelopes[kEnvelope1].attackRate = 0.5f;
    voice.envelopes[kEnvelope1].decayRate = 0.25f;
    voice.osc1Step = 99;
    voice.onePoleLeft[1] = 3.0f;
    voice.ladderRight[4] = 2.0f;
    resetSynth(voice);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kStageOff);
    EXPECT_EQ(voice.envelopes[kEnvelope2].state, kStageOff);
    EXPECT_EQ(voice.osc1Step, 0u);
    EXPECT_EQ(voice.envelopes[kEnvelope1].attackRate, 0.0f);
    EXPECT_EQ(voice.envelopes[kEnvelope1].decayRate, 0.25f);
    EXPECT_EQ(voice.onePoleLeft[1], 0.0f);
    EXPECT_EQ(voice.ladderRight[4], 0.0f);
    EXPECT_EQ(voice.preset.osc1Wave, kWaveSaw);
}

}  // namespace
}  // namespace zumq
