/*
 * Checks a synth voice in two ways: single frames through renderSynth against hand-worked outputs,
 * positions and steps, and long passages in which batched oscillator-section runs must match a
 * frame-at-a-time reference bit for bit. The single-frame tests start from a voice already in
 * sustain, attach a constant sample and render onto known channel values. The long comparison
 * starts a modulated note, warms it up, copies it, drives one copy through the reference and the
 * other through runs, then compares the frames and the state left behind. The fixture tests share
 * one set of wave tables but build their own voices. The last tests cover the oscillator combine
 * modes and what a reset clears.
 */
#include "synth/synth_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/wave_tables.h"
#include "tests/support/reference_rules.h"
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
    // State, level and the preset's sustain have to agree: a voice left in another segment would
    // leave 1.0 after the first frame, and tests that render several frames would no longer start
    // each one from unit gain.
    voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = kSegmentSustain;
    voice.envelopes[kEnvelope1].level = voice.envelopes[kEnvelope2].level = 1.0f;
    voice.osc1Gain = voice.osc2Gain = 1.0f;
    voice.osc1VolBase = voice.osc2VolBase = 1.0f;
    // Positions are 32.32 fixed point, with whole frames in the upper half and the fraction in the
    // lower. Frame 10 at fraction 0 lies well inside the 64 constant frames, so the four samples
    // the interpolation takes are equal.
    voice.osc2Position = Fixed32{10} << 32;
    // The tests mark a playing oscillator with 1 or 3 and expect 0 once it has stopped. The 3 lets
    // the one-shot test see that the other oscillator's flag is left as it was.
    voice.osc1Active = voice.osc2Active = 3;
    return voice;
}

// A 64-frame one-shot sample with its 4 guard zeros.
struct ConstantSample {
    // Interpolation takes four samples, so a read near the last frame reaches past it; the four
    // extra elements keep that read inside the vector. The constructor fills the first 64 and
    // leaves these at zero.
    std::vector<int16_t> left = std::vector<int16_t>(68, 0);
    std::vector<int16_t> right = std::vector<int16_t>(68, 0);
    ConstantSample(int16_t l, int16_t r) {
        for (int k = 0; k < 64; ++k) left[k] = l, right[k] = r;
    }
    // The source points into this object's vectors, so it is valid only while the sample lives.
    // After the channels come the channel count 2, loop mode 0 for a one-shot, the end at frame 64
    // and a loop length of 0.
    SynthSampleSource source() const { return {left.data(), right.data(), 2, 0, 64, 0}; }
};

// Adds a one-frame render to the shared tables. The tables are built once for the suite, so a test
// must not change them; everything that varies belongs in the voice and the sample.
class SynthVoiceTest : public WaveTablesSuite {
protected:
    // Returns the left channel by itself, but adds the right one onto whatever the caller left in
    // rightOut. The sample is attached anew on each call, and the voice still points to it
    // afterwards.
    float renderFrame(SynthVoice& voice, const ConstantSample& sample, float& rightOut, Fixed32 targetStep,
                      float level = 0.5f) {
        voice.sample = sample.source();
        float left = -0.0f;  // adds nothing, not even the sign of a zero
        renderSynth(voice, *tables, targetStep, level, left, rightOut);
        return left;
    }
};

// Four equal samples v at fraction 0 interpolate to float(c0 + c2 / 4): 1999.9199 for 2000,
// 999.95996 for 1000.
constexpr float kInterpolated2000 = 1999.919921875f;
constexpr float kInterpolated1000 = 999.9599609375f;

// Oscillator 2 plays a two-channel sample in both cases, and only the sub-oscillator differs.
// Without it the right channel gains 0.5 x 999.96 on top of 7, giving 506.98; with it the right
// channel gains nothing, while the left stays at 0.5 x 1999.92 = 999.96.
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
        // Starting from 7 rather than 0 separates a channel that was added to from one that was
        // not touched, and shows that rendering accumulates instead of overwriting.
        float rightOut = 7.0f;
        expectSameBits(renderFrame(voice, sample, rightOut, kFixedOne), c.left);
        expectSameBits(rightOut, c.right);
    }
}

// A unit here is 2^-32 of a frame. The lower limit applies after modulation: 2^30 + (-1.0 x 0.5 x
// 2^32) = -2^30, which is below 16 and so plays at 16, and the position still moves forward.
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
        // Set below the sustain of 1.0 on purpose: the envelopes move only after the frame, so
        // this single frame is modulated with exactly 0.5.
        voice.envelopes[kEnvelope2].level = 0.5f;
        voice.preset.modMatrix[kModEnv2][kModOsc2Step] = c.stepModulation;
        ConstantSample sample(2000, 1000);
        float rightOut = 0.0f;
        const Fixed32 start = voice.osc2Position;
        renderFrame(voice, sample, rightOut, c.targetStep);
        // The difference is taken from the saved start, because the voice begins at frame 10 and
        // not at zero.
        EXPECT_EQ(voice.osc2Position - start, c.advance);
    }
}

// A target step of one frame becomes 65 table entries for a wave-table oscillator, and the
// sub-oscillator moves by half of that. The step kept in osc1Step stays unscaled, so the factor
// belongs to the advance and not to the glide.
TEST_F(SynthVoiceTest, WaveTableStepsAreTakenSixtyFiveTimesAndTheSubRunsAnOctaveDown) {
    SynthVoice voice = sustainingVoice(kWaveSaw, kWaveOff);
    voice.preset.subEnabled = 1;
    ConstantSample sample(0, 0);
    float rightOut = 0.0f;
    renderFrame(voice, sample, rightOut, kFixedOne);
    EXPECT_EQ(voice.osc1Position, Fixed32{65} << 32);
    EXPECT_EQ(voice.subPosition, (Fixed32{65} << 32) / 2) << "half the step, 32.5 entries";
    EXPECT_EQ(voice.osc1Step, kFixedOne) << "a zero step jumps to the target, glide or not";
}

// Starting at 63.25 with a step of 1 lands on 64.25, past the end at 64. The position is neither
// clamped nor wrapped, only the active flag drops to 0, and oscillator 1 keeps its flag.
TEST_F(SynthVoiceTest, AOneShotSampleEndStopsItsOscillatorAndKeepsTheFraction) {
    SynthVoice voice = sustainingVoice(kWaveOff, kWaveSample);
    ConstantSample sample(2000, 1000);
    float rightOut = 0.0f;
    voice.osc2Position = (Fixed32{63} << 32) | 0x40000000u;
    renderFrame(voice, sample, rightOut, kFixedOne);
    EXPECT_EQ(voice.osc2Position, (Fixed32{64} << 32) | 0x40000000u);
    EXPECT_EQ(voice.osc2Active, 0);
    EXPECT_EQ(voice.osc1Active, 3);
}

// Taken as offsets from kFixedOne, the step goes 0, 1000, 2000, then 2500, because 3000 would
// overshoot. Moving the target back to 0 takes it down to 1500.
TEST_F(SynthVoiceTest, GlideMovesByTheGlideStepAndStopsOnTheTarget) {
    SynthVoice voice = sustainingVoice(kWaveSaw, kWaveOff);
    voice.preset.glideStep = 1000;
    // The step needs a nonzero start, since a step of zero jumps straight to the target and there
    // would be no glide to observe.
    voice.osc1Step = kFixedOne;
    ConstantSample sample(0, 0);
    float rightOut = 0.0f;
    renderFrame(voice, sample, rightOut, kFixedOne + 2500);
    EXPECT_EQ(voice.osc1Step, kFixedOne + 1000);
    renderFrame(voice, sample, rightOut, kFixedOne + 2500);
    renderFrame(voice, sample, rightOut, kFixedOne + 2500);
    EXPECT_EQ(voice.osc1Step, kFixedOne + 2500) << "the third step would pass the target";
    renderFrame(voice, sample, rightOut, kFixedOne);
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
        // The sub-oscillator is switched on to show that it does not run by itself: with
        // oscillator 1 off, its position must stand still too.
        voice.preset.subEnabled = 1;
        ConstantSample sample(2000, 1000);
        float rightOut = 0.0f;
        // A full copy taken before rendering, so that the positions are compared with their real
        // starting values rather than with assumed zeros.
        const SynthVoice before = voice;
        // The left channel starts at -0.0, so reading +0.0 back means the silent frame still added
        // a positive zero.
        expectSameBits(renderFrame(voice, sample, rightOut, kFixedOne), 0.0f);
        expectSameBits(rightOut, 0.0f);
        EXPECT_EQ(voice.osc1Position, before.osc1Position);
        EXPECT_EQ(voice.osc2Position, before.osc2Position);
        EXPECT_EQ(voice.subPosition, before.subPosition);
    }
}

// A voice for the steady-run comparisons: both oscillators, the sub-oscillator, shaping, both
// LFOs and both envelopes routed to every column, a ladder band-pass and the soft clipper; short
// attacks and decays, so that a few hundred frames bring every envelope to its sustain.
SynthVoice modulatedVoice(uint8_t osc1Wave, uint8_t osc2Wave) {
    SynthVoice voice;
    SynthPreset& p = voice.preset;
    p.osc1Wave = osc1Wave;
    p.osc2Wave = osc2Wave;
    p.osc1Shape = 0.5f;
    p.osc2Shape = 0.25f;
    p.osc2OffsetA = 0.01f;
    p.cutoffBase = 0.4f;
    p.resonanceBase = 0.3f;
    p.voiceFilterType = 4;
    p.env1Attack = p.env2Attack = p.lfo1Attack = p.lfo2Attack = 0.05f;
    p.env1Decay = p.env2Decay = p.lfo1Decay = p.lfo2Decay = 0.1f;
    p.env1Sustain = 0.7f, p.env2Sustain = 0.6f, p.lfo1Sustain = p.lfo2Sustain = 0.8f;
    p.env1Release = p.env2Release = p.lfo1Release = p.lfo2Release = 1.0f;
    p.lfo1StepFrames = 20;
    p.lfo2StepFrames = 43;
    // Every source gets a small nonzero weight in every column, from 0.001 to 0.011, so a run that
    // dropped one of the routes could show up in the bits. The stronger weights below overwrite
    // single entries and must stay after this loop.
    for (int source = 0; source < 4; ++source)
        for (int column = 0; column < 8; ++column) p.modMatrix[source][column] = 0.001f * float(1 + source + column);
    p.modMatrix[kModLfo1][kModOsc1Shape] = 0.8f;
    p.modMatrix[kModEnv1][kModOsc1Volume] = p.modMatrix[kModEnv2][kModOsc1Volume] = 1.0f;
    p.modMatrix[kModEnv1][kModOsc2Volume] = p.modMatrix[kModEnv2][kModOsc2Volume] = 0.8f;
    p.subLevel = 0.5f;
    p.subEnabled = 1;
    p.glideStep = 1 << 20;
    p.drive = 1.3f;
    p.combineMode = 3;
    // The parameter p refers to the voice's own preset. The note-on comes last because it derives
    // the segment lengths from the preset, so the attack, decay and release values have to be in
    // place by then.
    loadPreset(voice, p);
    synthNoteOn(voice, 0);
    return voice;
}

// A stereo sample of bent saws with its 4 guard zeros.
struct SawSample {
    std::vector<int16_t> left, right;
    explicit SawSample(int frames) : left(size_t(frames) + 4, 0), right(size_t(frames) + 4, 0) {
        for (int k = 0; k < frames; ++k) {
            // The left channel rises by 397 a frame from -12000 and the right falls by 211 from
            // 9000, each wrapping at its own period. A swapped channel or a read that is one frame
            // off therefore changes the output.
            left[size_t(k)] = int16_t((k * 397) % 24000 - 12000);
            right[size_t(k)] = int16_t(9000 - (k * 211) % 18000);
        }
    }
};

// One scenario for the run comparison. The change hook acts on a voice whose note has already
// started, and the warm-up decides how much of the attack and decay is over before the comparison
// begins.
struct SectionRunCase {
    const char* why;
    uint8_t osc1Wave, osc2Wave;
    int8_t loopMode;  // of the note's sample
    int sampleFrames;
    void (*change)(SynthVoice&);  // after the note-on
    int warmUp;                   // frames rendered one at a time first
    // Without this floor the test would pass even if every run were refused and each frame went
    // through the single-frame fallback.
    int minBatched;               // frames the section runs must batch at least
    bool osc1Ends = false;        // oscillator 1 runs off the end of a one-shot sample within them
    int releaseAt = -1;           // the frame before which the note is released
};

// Frames rendered one oscillator section at a time and with section runs where the voice allows
// them: every frame's output-section input, and the voice and its positions after them, the same
// to the bit.
TEST_F(SynthVoiceTest, OscillatorSectionRunsGiveTheFrameAtATimeSectionsAndState) {
    const SectionRunCase kCases[] = {
        {"wave tables in sustain: runs across the LFOs' degrees and the tables' wraps", kWaveSaw, kWaveSine, 1, 2000,
         nullptr, 400, 1950},
        {"stereo looping sample on oscillator 2: runs across its loop wraps", kWaveSine, kWaveSample, 1, 900,
         [](SynthVoice& v) { v.preset.combineMode = 1, v.preset.voiceFilterType = 1; }, 400, 1950},
        {"one-shot stereo sample on oscillator 1 and the sub: runs up to its end, then oscillator 2's", kWaveSample,
         kWaveSaw, 0, 1200, [](SynthVoice& v) { v.preset.combineMode = 2, v.preset.voiceFilterType = 0; }, 400, 1900,
         true},
        {"a one-shot oscillator 1 that steps from clear taps past its end", kWaveSample, kWaveSaw, 0, 1200,
         [](SynthVoice& v) { v.preset.modMatrix[kModEnv1][kModOsc1Step] = 9.0f; }, 0, 1900, true},
        {"an LFO that moves a degree every frame: controls frame by frame", kWaveSaw, kWaveSine, 1, 2000,
         [](SynthVoice& v) { v.preset.lfo2StepFrames = 0; }, 400, 1950},
        {"the attacks and decays from the note-on", kWaveSaw, kWaveSine, 1, 2000, nullptr, 0, 1950},
        {"envelope 1 in a long decay", kWaveSaw, kWaveSine, 1, 2000,
         [](SynthVoice& v) { v.envelopes[kEnvelope1].decayLen = 100000.0f; }, 400, 1950},
        {"a glide under way when a one-shot oscillator 1 runs off its end", kWaveSample, kWaveSaw, 0, 900,
         [](SynthVoice& v) { v.osc1Step = v.osc2Step = Fixed32{1} << 31, v.preset.glideStep = 1 << 19; }, 0, 1900,
         true},
        {"a long decay, and a glide under way across a short loop's wraps", kWaveSample, kWaveSine, 1, 64,
         [](SynthVoice& v) {
             // The note-on has already worked out the decay length, so it is stretched in the
             // envelope itself; changing the preset's decay here would come too late.
             v.envelopes[kEnvelope1].decayLen = 100000.0f;
             v.osc1Step = v.osc2Step = Fixed32{1} << 31, v.preset.glideStep = 1 << 19;
         },
         60, 1700},
        {"a long decay while a one-shot oscillator 1 runs off its end", kWaveSample, kWaveSaw, 0, 900,
         [](SynthVoice& v) { v.envelopes[kEnvelope1].decayLen = 100000.0f; }, 60, 1900, true},
        {"released: oscillator 1's envelope runs out, then oscillator 2's", kWaveSaw, kWaveSine, 1, 2000,
         [](SynthVoice& v) {
             // The release times change after the first note-on, so a second note-on has to follow
             // to turn them into segment lengths.
             v.preset.env1Release = 0.01f, v.preset.env2Release = 0.03f;
             synthNoteOn(v, 1);  // the segment lengths of the new release
         },
         400, 900, false, 1000},
        {"no sub-oscillator, released: oscillator 2's envelope runs out, then oscillator 1's", kWaveSaw, kWaveSine, 1,
         2000,
         [](SynthVoice& v) {
             v.preset.subEnabled = 0;
             v.preset.env1Release = 0.03f, v.preset.env2Release = 0.01f;
             synthNoteOn(v, 1);
         },
         400, 900, false, 1000},
        {"modulation past every range: infinite weights and steps held at 16", kWaveSaw, kWaveSample, 1, 2000,
         [](SynthVoice& v) {
             v.preset.modMatrix[kModLfo1][kModOsc1Shape] = 3e38f;
             v.preset.modMatrix[kModLfo2][kModOsc2Step] = -3e38f;
             v.preset.modMatrix[kModEnv2][kModOsc1Step] = 3e38f;
         },
         400, 1950},
    };
    constexpr int kFrames = 2000;
    for (const SectionRunCase& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice start = modulatedVoice(c.osc1Wave, c.osc2Wave);
        if (c.change != nullptr) c.change(start);
        const SawSample sample(c.sampleFrames);
        const uint32_t end = uint32_t(c.sampleFrames);
        // A looping sample repeats over half its frames, for example 450 of 900; a one-shot has no
        // loop length.
        const int32_t loopLength = c.loopMode == 1 ? c.sampleFrames / 2 : 0;
        // About three quarters of a frame, with an odd remainder that keeps the fraction changing.
        // At this step alone a 1200-frame one-shot started at frame 1 ends after about 1600
        // frames, which is past a warm-up of 400 and inside the 2000 compared.
        const Fixed32 target = (Fixed32{3} << 30) + 12345;
        // Set after the change hook, so the sample, positions and active flags are the same for
        // every case, whatever the hook's note-on did to them.
        start.sample = {sample.left.data(), sample.right.data(), 2, c.loopMode, end, loopLength};
        start.osc1Position = start.osc2Position = kFixedOne;
        start.osc1Active = start.osc2Active = 1;
        const auto section = [&](SynthVoice& voice) { return reference::renderOscillatorSection(voice, *tables, target); };
        // The warm-up runs on the one voice before it is copied, so both copies enter the
        // comparison in an identical state.
        for (int f = 0; f < c.warmUp; ++f) section(start);
        SynthVoice one = start, runs = start;
        std::vector<OutputSectionInput> expected;
        for (int f = 0; f < kFrames; ++f) {
            if (f == c.releaseAt) releaseSynth(one);
            expected.push_back(section(one));
        }

        bool same = true;  // reports the first frame that differs only
        const auto sameInput = [&](const OutputSectionInput& got, const OutputSectionInput& want, int f) {
            const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
            // Comparing bits rather than values treats equal NaNs as a match, which the case with
            // infinite weights may need, and tells -0.0 from +0.0.
            same = bits(got.left) == bits(want.left) && bits(got.right) == bits(want.right) &&
                   got.channels == want.channels && bits(got.k0) == bits(want.k0) && bits(got.k1) == bits(want.k1) &&
                   bits(got.k2) == bits(want.k2);
            EXPECT_TRUE(same) << "frame " << f << ": " << got.left << " " << got.right << " " << int(got.channels)
                              << " against " << want.left << " " << want.right << " " << int(want.channels);
        };
        int batched = 0;
        auto run = std::make_unique<OscillatorSectionRun>();
        // The loop has no increment of its own: f grows by the length of a run, or by one after a
        // fallback frame, so it stays the index of the next frame to render.
        for (int f = 0; f < kFrames && same;) {
            if (f == c.releaseAt) releaseSynth(runs);
            // Read before the run is attempted, because rendering can itself bring the voice to
            // silence.
            const bool silent = !synthSounds(runs);
            // A run must stop short of the release, since releaseSynth can act only between runs.
            // At frame 990 with a release at 1000 the limit is at most 10; from the release on, or
            // without one, that term is kFrames and limits nothing.
            const int limit =
                std::min({kOscillatorRunFrames, kFrames - f, f < c.releaseAt ? c.releaseAt - f : kFrames});
            const int n = renderOscillatorSectionRun(runs, *tables, target, limit, *run);
            if (silent) {
                EXPECT_EQ(n, 0) << "frame " << f << ": the part renders no frame once silent";
            }
            // Zero means that no run was possible here, and the voice must still be fit for the
            // reference to render this same frame. Such frames do not count as batched.
            if (n == 0) {
                sameInput(section(runs), expected[size_t(f)], f);
                ++f;
                continue;
            }
            // Only the first n entries belong to this run, as the buffer is reused. The channel
            // count is a single value for the whole run, while the other fields are per frame.
            for (int j = 0; j < n && same; ++j, ++f)
                sameInput({run->left[j], run->right[j], run->channels, run->k0[j], run->k1[j], run->k2[j]},
                          expected[size_t(f)], f);
            batched += n;
        }
        EXPECT_GE(batched, c.minBatched);
        EXPECT_EQ(runs.osc1Position, one.osc1Position);
        EXPECT_EQ(runs.osc2Position, one.osc2Position);
        EXPECT_EQ(runs.subPosition, one.subPosition);
        EXPECT_EQ(runs.osc1Active, one.osc1Active);
        // Checks the reference voice against the scenario, so that a case meant to run off its
        // sample or to finish its release really gets there within the compared frames.
        EXPECT_EQ(one.osc1Active, c.osc1Ends || c.releaseAt >= 0 ? 0 : 1);
        EXPECT_EQ(runs.osc2Active, one.osc2Active);
        for (int u = 0; u < kEnvelopeCount; ++u) {
            EXPECT_EQ(runs.envelopes[u].state, one.envelopes[u].state);
            expectSameBits(runs.envelopes[u].level, one.envelopes[u].level);
            expectSameBits(runs.envelopes[u].counter, one.envelopes[u].counter);
        }
        EXPECT_EQ(runs.lfo1Index, one.lfo1Index);
        EXPECT_EQ(runs.lfo2Index, one.lfo2Index);
        EXPECT_EQ(runs.lfo1StepCount, one.lfo1StepCount);
        EXPECT_EQ(runs.lfo2StepCount, one.lfo2StepCount);
        expectSameBits(runs.lfo1Out, one.lfo1Out);
        expectSameBits(runs.lfo2Out, one.lfo2Out);
        EXPECT_EQ(runs.osc1Step, one.osc1Step);
        EXPECT_EQ(runs.osc2Step, one.osc2Step);
        // Pointers to members let one loop compare these float fields bit for bit; a new float
        // state field of the voice has to be added here to be covered.
        for (const auto field : {&SynthVoice::osc1Amp, &SynthVoice::osc2Amp, &SynthVoice::osc1Gain, &SynthVoice::osc2Gain,
                                 &SynthVoice::cutoff, &SynthVoice::resonance, &SynthVoice::outLeft, &SynthVoice::outRight})
            expectSameBits(runs.*field, one.*field);
    }
}

// Modes 2 and 3 share e = b / 32767 x 0.5 + 0.5. For b within full scale it runs from 0 to 1, so
// mode 2 scales a by 0 to 1 and mode 3 divides it by 1 to 2; b = -98301 gives e = -1 and the zero
// divisor.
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
    // Fields are given nonzero values first, so that the checks can tell what the reset clears
    // from what it leaves: the attack rate goes to 0 while the decay rate stays at 0.25.
    voice.envelopes[kEnvelope1].attackRate = 0.5f;
    voice.envelopes[kEnvelope1].decayRate = 0.25f;
    voice.osc1Step = 99;
    // The filter memories are marked at index 1 and index 4, not at 0, so a reset that cleared
    // only the first element would fail.
    voice.onePoleLeft[1] = 3.0f;
    voice.ladderRight[4] = 2.0f;
    resetSynth(voice);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentOff);
    EXPECT_EQ(voice.envelopes[kEnvelope2].state, kSegmentOff);
    EXPECT_EQ(voice.osc1Step, 0u);
    EXPECT_EQ(voice.envelopes[kEnvelope1].attackRate, 0.0f);
    EXPECT_EQ(voice.envelopes[kEnvelope1].decayRate, 0.25f);
    EXPECT_EQ(voice.onePoleLeft[1], 0.0f);
    EXPECT_EQ(voice.ladderRight[4], 0.0f);
    EXPECT_EQ(voice.preset.osc1Wave, kWaveSaw);
}

}  // namespace
}  // namespace zumq
