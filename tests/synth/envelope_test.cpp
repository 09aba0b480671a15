/*
 * Pins the envelope segments frame by frame: how many frames each lasts, the level it ends on and
 * what follows it. A test starts a voice through a note-on, steps it a counted number of frames
 * and compares state, level, counter and rates bit for bit. Releases and repeated note-ons are
 * applied between steps, so they act on whatever level the earlier frames reached. The last test
 * follows the levels on into the oscillator gains.
 */
#include "synth/envelope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "synth/synth_voice.h"
#include "tests/support/same_bits.h"

namespace zumq {
namespace {

// A voice whose envelope 1 has the given preset lengths (in 1024-frame units), started fresh.
SynthVoice startedVoice(float attack, float decay, float sustain, float release) {
    SynthVoice voice;
    voice.preset.env1Attack = attack;
    voice.preset.env1Decay = decay;
    voice.preset.env1Sustain = sustain;
    voice.preset.env1Release = release;
    voice.preset.env2Sustain = 1.0f;  // envelope 2 holds on and releases slowly
    voice.preset.env2Release = 10.0f;
    // The preset must be complete before this call, because the note-on derives the segment rates
    // from it; a length changed later needs another note-on.
    synthNoteOn(voice, 0);
    return voice;
}

void stepFrames(SynthVoice& voice, int frames) {
    for (int k = 0; k < frames; ++k) stepEnvelopes(voice);
}

TEST(EnvelopeTest, AttackLastsCeilOfItsLengthAndIsCutBackToOne) {
    struct Case {
        float attack;
        int frames;
        float levelBeforeLast;
        const char* why;
    };
    // A length of n/1024 gives n frames. The level before the last frame is rate x (frames - 1):
    // for 0.1, 102 x 0.009765625 = 0.99609375.
    constexpr Case kCases[] = {
        {4.0f / 1024, 4, 0.75f, "a whole length of 4 frames: rate 0.25, lands on 1.0 exactly"},
        {2.5f / 1024, 3, 0.800000011920929f, "2.5 frames take 3; 3 x float(0.4) = 1.2 is cut back to 1"},
        {0.1f, 103, 0.99609375f, "102.4 frames take 103; the last step reaches 1.0059 and is cut back"},
        {0.0f, 1, 0.0f, "length 0 is one frame: rate 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice = startedVoice(c.attack, 1.0f, 1.0f, 1.0f);
        // Stopping one frame short shows that the attack does not end early; the single step after
        // it shows that it does not run late.
        stepFrames(voice, c.frames - 1);
        EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentAttack);
        expectSameBits(voice.envelopes[kEnvelope1].level, c.levelBeforeLast);
        stepFrames(voice, 1);
        EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentDecay);
        expectSameBits(voice.envelopes[kEnvelope1].level, 1.0f);
        // The decay starts counting from zero, with none of the attack's frames carried over.
        expectSameBits(voice.envelopes[kEnvelope1].counter, 0.0f);
    }
}

TEST(EnvelopeTest, DecayEndsExactlyOnSustain) {
    // One attack frame, then 3 decay frames at float((1 - 0.3) / 3) = 0.23333333: the running
    // level would end at 0.29999995, but the transition puts the sustain value itself.
    SynthVoice voice = startedVoice(0.0f, 3.0f / 1024, 0.3f, 1.0f);
    expectSameBits(voice.envelopes[kEnvelope1].decayRate, 0.23333333432674408f);
    // One attack frame reaches 1, then two decay frames give 1 - 2 x 0.23333333 = 0.53333333.
    stepFrames(voice, 3);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentDecay);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.5333333015441895f);
    stepFrames(voice, 1);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentSustain);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.3f);
    // Further frames leave the sustain level untouched, so no rounding drift builds up while a
    // note is held.
    stepFrames(voice, 10);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.3f);
}

TEST(EnvelopeTest, ReleaseLastsFloorOfItsLengthPlusOneFrame) {
    struct Case {
        float release;
        int frames;
        float releaseRate;
        const char* why;
    };
    // Each rate is the sustain level 0.3 divided by the length in frames, with length 0 counted as
    // 1: 0.3 / 2.5 = 0.12.
    constexpr Case kCases[] = {
        {2.0f / 1024, 3, 0.15000000596046448f, "length 2: the strict comparison lets the counter pass it once"},
        {2.5f / 1024, 3, 0.12000000476837158f, "length 2.5: floor 2, plus 1"},
        {0.0f, 2, 0.30000001192092896f, "length 0 is one frame long, so the release takes 2"},
        {0.1f, 103, 0.0029296875f, "102.4 frames: 103"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SynthVoice voice = startedVoice(0.0f, 0.0f, 0.3f, c.release);
        stepFrames(voice, 3);  // attack, decay, sustain
        // The expected rates hold only for a release from exactly 0.3, so a case that has not
        // reached sustain stops here.
        ASSERT_EQ(voice.envelopes[kEnvelope1].state, kSegmentSustain);
        releaseSynth(voice);
        EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentRelease);
        expectSameBits(voice.envelopes[kEnvelope1].releaseRate, c.releaseRate);
        // Nonzero marks set by hand, so that the clearing at the end of the release is visible.
        voice.osc1Active = voice.osc2Active = 3;
        voice.osc1Step = 12345;
        for (int k = 0; k < c.frames - 1; ++k) stepEnvelopes(voice);
        EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentRelease);
        EXPECT_EQ(voice.osc1Active, 3);
        stepEnvelopes(voice);
        EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentOff);
        expectSameBits(voice.envelopes[kEnvelope1].level, 0.0f);
        EXPECT_EQ(voice.osc1Active, 0) << "the end of envelope 1 ends oscillator 1";
        EXPECT_EQ(voice.osc1Step, 0u);
        // Envelope 2 releases over 10 x 1024 = 10240 frames, far beyond the longest case of 103,
        // so oscillator 2 must keep its mark.
        EXPECT_EQ(voice.osc2Active, 3) << "envelope 2 is still sounding";
    }
}

TEST(EnvelopeTest, ReleaseDuringAttackFallsFromTheLevelReached) {
    SynthVoice voice = startedVoice(2.5f / 1024, 1.0f, 1.0f, 2.0f / 1024);
    stepFrames(voice, 2);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.800000011920929f);
    releaseSynth(voice);
    expectSameBits(voice.envelopes[kEnvelope1].releaseRate, 0.4000000059604645f);  // float(0.8 / 2)
    stepFrames(voice, 1);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.4000000059604645f);
    // Were this release taken afresh from level 0.4, the rate would become 0.4 / 2 = 0.2; it must
    // stay 0.4.
    releaseSynth(voice);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentRelease) << "a second release leaves a releasing envelope alone";
    expectSameBits(voice.envelopes[kEnvelope1].releaseRate, 0.4000000059604645f);
}

TEST(EnvelopeTest, LegatoNoteOnKeepsLevelsAndRestartsTheAttackRateFromThem) {
    SynthVoice voice = startedVoice(4.0f / 1024, 1.0f, 1.0f, 1.0f);
    stepFrames(voice, 2);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.5f);
    // The second argument chooses the start: 1 keeps the level and counter reached, 0 begins again
    // from level 0. Kept at 0.5, the level has half the way left over the full 4-frame length, so
    // the rate halves.
    synthNoteOn(voice, 1);
    EXPECT_EQ(voice.envelopes[kEnvelope1].state, kSegmentAttack);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.5f);
    expectSameBits(voice.envelopes[kEnvelope1].counter, 2.0f);
    expectSameBits(voice.envelopes[kEnvelope1].attackRate, 0.125f);  // (1 - 0.5) / 4
    synthNoteOn(voice, 0);
    expectSameBits(voice.envelopes[kEnvelope1].level, 0.0f);
    expectSameBits(voice.envelopes[kEnvelope1].attackRate, 0.25f);
}

TEST(EnvelopeTest, GainsFollowTheEnvelopeColumnsAndAnLfoEntryDropsTheConstantPart) {
    SynthVoice voice = startedVoice(2.0f / 1024, 1.0f, 1.0f, 1.0f);
    voice.preset.env2Attack = 2.0f / 1024;
    // Repeated because envelope 2's attack length was set after the first note-on.
    synthNoteOn(voice, 0);
    voice.preset.modMatrix[kModEnv1][kModOsc1Volume] = 0.5f;
    voice.preset.modMatrix[kModEnv2][kModOsc1Volume] = 3.0f;
    voice.preset.modMatrix[kModEnv1][kModOsc2Volume] = 1.0f;
    voice.preset.modMatrix[kModEnv2][kModOsc2Volume] = 1.0f;
    voice.preset.modMatrix[kModLfo2][kModOsc2Volume] = 0.25f;
    // One frame at rate 0.5 brings the level to 0.5. The two envelope entries multiply: adding
    // them would give 0.5 x 0.5 + 0.5 x 3 = 1.75 for oscillator 1, not 0.75.
    stepFrames(voice, 1);
    expectSameBits(voice.osc1Gain, 0.75f);  // float(float(0.5 x 0.5) x 3)
    expectSameBits(voice.osc2Gain, 0.5f);
    // Only oscillator 2 has an LFO entry in its volume column, so its base falls to 0 while
    // oscillator 1 keeps 1.
    expectSameBits(voice.osc1VolBase, 1.0f);
    expectSameBits(voice.osc2VolBase, 0.0f);
}

}  // namespace
}  // namespace zumq
