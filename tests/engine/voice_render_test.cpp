/*
 * Checks the per-frame voice renderer and the functions under it: the four-point interpolator, the
 * choice of sample taps and the pan gains. The voice tests fill slots with a constant value, queue
 * a note and call renderTrackVoices once per frame, then read the voice and the engine's scratch
 * outputs. A constant v interpolates to about 0.99996 v on whole frames, so an output directly
 * shows the voice's level. Levels move by 0.01 a frame in single precision and are compared bit
 * for bit, so even a reordered float operation can fail a test.
 */
#include "engine/voice_render.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/note_trigger.h"
#include "sequencer/pan_gains.h"
#include "voice_test_support.h"

namespace zumq {
namespace {

TEST(Interpolate4Test, EqualInputsComeOutJustBelowAndRampsByHand) {
    struct Case {
        // The inputs are consecutive samples, and fraction is the place between y0 and y1 in units
        // of 2^-32. z is that place minus 0.5: 0x40000000 is 0.25, so z = -0.25, and the ramp
        // gives about 1248.83, slightly below the straight line's 1250.
        float ym1, y0, y1, y2;
        uint32_t fraction;
        float expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {1000.0f, 1000.0f, 1000.0f, 1000.0f, 0x80000000u, 999.97998046875f, "z = 0: c0 = 0.99998 v"},
        {1000.0f, 1000.0f, 1000.0f, 1000.0f, 0u, 999.9599609375f, "z = -0.5: c0 + c2 / 4 = 0.99996 v"},
        {32767.0f, 32767.0f, 32767.0f, 32767.0f, 0x80000000u, 32766.345703125f, "full scale, never exactly v"},
        {1.0f, 1.0f, 1.0f, 1.0f, 0x80000000u, 0.9999800324440002f, "the coefficients' sum, 0.99998"},
        {0.0f, 1000.0f, 2000.0f, 3000.0f, 0x80000000u, 1499.969970703125f, "a ramp halfway"},
        {0.0f, 1000.0f, 2000.0f, 3000.0f, 0x40000000u, 1248.8255615234375f, "a ramp a quarter of the way"},
        {-3000.0f, 500.0f, -200.0f, 7000.0f, 0xC0000000u, 734.9067993164062f, "all four coefficients at work"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(interpolate4(c.ym1, c.y0, c.y1, c.y2, c.fraction), c.expected);
    }
}

TEST(ComputeTapsTest, TapsStayInsideTheSample) {
    struct Case {
        // Mode 1 replaces a tap at or past the loop end by loopStart itself, not by an offset into
        // the loop: with loop 10..50, p = 48 turns tap 50 into 10, and p = 50 turns 50, 51 and 52
        // all into 10.
        uint32_t p;
        int8_t loopMode;
        uint32_t frameCount, loopEnd, loopStart;
        int32_t taps[4];
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0, 100, 0, 0, {0, 1, 2, 0}, "tap 3 is 0 at the start"},
        {5, 0, 100, 0, 0, {5, 6, 7, 4}, "p, p + 1, p + 2, p - 1"},
        {98, 0, 100, 0, 0, {98, 99, 99, 97}, "no loop: held at the last frame"},
        {100, 0, 100, 0, 0, {99, 99, 99, 99}, "no loop, at the end"},
        {48, 1, 100, 50, 10, {48, 49, 10, 47}, "loop: taps at the loop end go to the loop start"},
        {50, 1, 100, 50, 10, {10, 10, 10, 49}, "loop: on the loop end itself"},
        {98, 1, 100, 100, 10, {98, 10, 10, 97}, "a loop to the sample end wraps at frameCount - 1"},
        {200, 2, 100, 50, 10, {200, 201, 202, 199}, "other modes leave the taps alone"},
        {7, 0, 0, 0, 0, {0, 0, 0, 0}, "no frames: only the guard zeros at entry 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        int32_t taps[4];
        computeTaps(c.p, taps, c.loopMode, c.frameCount, c.loopEnd, c.loopStart);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(taps[k], c.taps[k]) << "tap " << k;
    }
}

TEST(PanLawTest, SquareRootGainsInSinglePrecision) {
    struct Case {
        float pan;
        float left;
        float right;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0.5f, 0.7071067690849304f, 0.7071067690849304f, "centre: both sqrt(0.5)"},
        {0.0f, 1.0f, 0.0f, "hard left"},
        {1.0f, 0.0f, 1.0f, "hard right"},
        {0.25f, 0.8660253882408142f, 0.5f, "a quarter: sqrt(0.75) and sqrt(0.25)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // A fresh track has current gains of 0, which lets the check between the calls tell
        // targets from gains: updatePanGains sets the targets to sqrt(1 - pan) and sqrt(pan), and
        // snapPanGains brings the gains there without a ramp.
        Track track;
        track.trackPan = c.pan;
        updatePanGains(track);
        expectSameBits(track.effects.panTargetLeft, c.left);
        expectSameBits(track.effects.panTargetRight, c.right);
        EXPECT_EQ(track.effects.panGainLeft, 0.0f) << "the current gains move only in the chain";
        snapPanGains(track);
        expectSameBits(track.effects.panGainLeft, c.left);
        expectSameBits(track.effects.panGainRight, c.right);
    }
}

TEST(VoiceRenderTest, ANoteOnAFreeVoiceSoundsInItsOwnFrameFadingIn) {
    VoiceEngine e;
    e.addSlot(0, 0, 1000, 10000);
    queueNote(*e.engine, 0, 0, {48, 0, 0, 0, 1.0f, 0, 0});
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(e.voice(0).notePending, 0);
    // The level rises before the frame is mixed, so the first frame is already heard at 0.01. At
    // fraction 0 the interpolator yields 9999.6, hence 99.996.
    expectSameBits(e.voice(0).sampleLevel, 0.009999999776482582f);
    expectSameBits(e.engine->scratch.voiceOutLeft[0], 99.9959945678711f);  // 0.01 of 9999.6
    expectSameBits(e.engine->scratch.trackLeft, 99.9959945678711f);
    EXPECT_EQ(e.engine->scratch.trackSounding, 1);
    EXPECT_EQ(e.voice(0).samplePosition, Fixed32{1} << 32);
    renderTrackVoices(*e.engine, 0);
    expectSameBits(e.engine->scratch.trackLeft, 199.9919891357422f);
}

TEST(VoiceRenderTest, ASecondNoteOnAOneVoiceTrackWaitsForTheFadeOutThenFadesIn) {
    VoiceEngine e;
    e.addSlot(0, 0, 1000, 10000, 48, 1, 0, 1000);
    e.addSlot(1, 0, 1000, 20000);
    Voice& voice = e.voice(0);
    queueNote(*e.engine, 0, 0, {48, 0, 0, 0, 1.0f, 0, 0});
    // 0.01 is stored slightly short, so 100 steps end just below 1.0 and the 101st is held at the
    // target.
    for (int k = 0; k < 101; ++k) renderTrackVoices(*e.engine, 0);
    ASSERT_EQ(voice.sampleLevel, 1.0f) << "101 frames of 0.01 reach the target 1.0";

    // The track's one voice is still sounding, so the note stays pending and instrument 0 plays
    // on: 0.99 x 9999.6 = 9899.6 in the next frame. The sample is swapped at level 0, which avoids
    // a jump in the output.
    queueNote(*e.engine, 0, 0, {48, 1, 0, 0, 1.0f, 0, 1});
    renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevel, 0.9900000095367432f);
    expectSameBits(e.engine->scratch.trackLeft, 9899.603515625f);
    for (int k = 1; k < 100; ++k) renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevel, 6.705522537231445e-07f);  // 0.01 in single precision is a little short
    EXPECT_EQ(voice.notePending, 1);
    // The pass that reaches 0 leaves the note pending, so one silent frame lies between the two
    // notes.
    renderTrackVoices(*e.engine, 0);  // frame 100
    expectSameBits(voice.sampleLevel, 0.0f);
    EXPECT_EQ(voice.notePending, 1) << "the start waits for the next pass";
    EXPECT_EQ(voice.lastInstrument, 0);

    renderTrackVoices(*e.engine, 0);  // frame 101: the new note starts and sounds
    EXPECT_EQ(voice.notePending, 0);
    EXPECT_EQ(voice.lastInstrument, 1);
    expectSameBits(e.engine->scratch.trackLeft, 199.9919891357422f);  // 0.01 of 19999.2
    for (int k = 0; k < 99; ++k) renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevel, 0.9999993443489075f);
    renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevel, 1.0f);  // the fade-in lasts 101 frames too
}

TEST(VoiceRenderTest, AReleasedVoiceFadesToZeroAndThenIsFree) {
    VoiceEngine e;
    e.addSlot(0, 0, 1000, 10000);
    Voice& voice = e.voice(0);
    queueNote(*e.engine, 0, 0, {48, 0, 0, 0, 1.0f, 0, 0});
    renderTrackVoices(*e.engine, 0);
    renderTrackVoices(*e.engine, 0);
    voice.voiceState = kVoiceReleased;
    renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevelTarget, 0.0f);
    expectSameBits(voice.sampleLevel, 0.009999999776482582f);
    renderTrackVoices(*e.engine, 0);
    expectSameBits(voice.sampleLevel, 0.0f);
    EXPECT_EQ(voice.voiceState, kVoiceReleased);
    // The voice is freed by the frame that finds the level already at 0, one after it got there.
    // That frame still advances the sample, so the position is 5 after five rendered frames.
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(voice.voiceState, kVoiceFree) << "at 0 the voice is free, and this frame still steps";
    EXPECT_EQ(integerPart(voice.samplePosition), 5u);
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(integerPart(voice.samplePosition), 5u) << "a free voice does not move";
    EXPECT_EQ(e.engine->scratch.trackSounding, 0);
}

TEST(VoiceRenderTest, AOneShotEndStopsAtOnceWhateverTheLoopModeSaysOtherwise) {
    struct Case {
        int8_t loopMode;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, "no loop: the position rests on frameCount with its fraction"},
        {2, "a loop mode the sample part does not know plays as no loop"},
        {-1, "negative modes too"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e;
        e.addSlot(0, 0, 10, 10000);
        Voice& voice = e.voice(0);
        queueNote(*e.engine, 0, 0, {48, 0, 0, 0, 1.0f, 0, 0});
        // This frame starts the note, so that the start does not overwrite the position set by
        // hand below.
        renderTrackVoices(*e.engine, 0);
        voice.voiceLoopMode = c.loopMode;
        // Two frames before the end, with a small fraction: one step gives 9 and the voice plays
        // on, the next gives 10 = frameCount and frees it. The level 0.03 is that of a third
        // rising frame, so there is no fade-out.
        voice.samplePosition = (Fixed32{8} << 32) | 0x1000u;
        renderTrackVoices(*e.engine, 0);
        EXPECT_EQ(voice.voiceState, kVoicePlaying);
        renderTrackVoices(*e.engine, 0);
        EXPECT_EQ(voice.samplePosition, (Fixed32{10} << 32) | 0x1000u);
        EXPECT_EQ(voice.voiceState, kVoiceFree) << "at whatever level";
        expectSameBits(voice.sampleLevel, 0.029999999329447746f);
    }
}

TEST(VoiceRenderTest, ALoopJumpsBackToTheLoopStartKeepingTheFraction) {
    VoiceEngine e;
    e.addSlot(0, 0, 100, 10000, 48, 1, 20, 50);
    Voice& voice = e.voice(0);
    queueNote(*e.engine, 0, 0, {48, 0, 200, 0, 1.0f, 0, 0});  // offset far past the end
    EXPECT_EQ(voice.notePending, 1);
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(voice.samplePosition, Fixed32{20} << 32) << "from the loop end straight to the loop start";
    // 49 plus a fraction steps to 50 plus the same fraction. The loop end is exclusive, so this
    // wraps to 20, and keeping the low 32 bits keeps the pitch even across the jump.
    voice.samplePosition = (Fixed32{49} << 32) | 0x8000u;
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(voice.samplePosition, (Fixed32{20} << 32) | 0x8000u);
}

TEST(VoiceRenderTest, AMutedTrackReleasesItsVoicesEveryFrame) {
    VoiceEngine e(2);
    e.addSlot(0, 0, 1000, 10000);
    queueNote(*e.engine, 0, 1, {48, 0, 0, 0, 1.0f, 0, 0});
    renderTrackVoices(*e.engine, 0);
    Voice& voice = e.voice(1);
    voice.synth.envelopes[kEnvelope1].state = kSegmentSustain;
    EXPECT_EQ(voice.voiceState, kVoicePlaying);
    e.engine->arrangement.positionTrackEnable[0][0] = 0;
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(voice.voiceState, kVoiceReleased);
    EXPECT_EQ(voice.synth.envelopes[kEnvelope1].state, kSegmentRelease);
    // Setting the voice back to playing shows that the release depends on the track being muted
    // now, not on the moment it was switched off.
    voice.voiceState = kVoicePlaying;
    renderTrackVoices(*e.engine, 0);
    EXPECT_EQ(voice.voiceState, kVoiceReleased);
}

TEST(VoiceRenderTest, ASynthPlayingTheSampleSilencesTheSamplePartAndMakesTheTrackStereo) {
    VoiceEngine e;
    e.addSlot(0, 0, 1000, 10000, 48, 0, 0, 0, 2, 5000);
    Instrument& instrument = e.instrument(0);
    instrument.presetMode = 1;
    instrument.preset.osc2Wave = kWaveSample;
    instrument.preset.env2Sustain = 1.0f;
    // Both envelopes are routed to oscillator 2's volume; envelope 2 is still 0 in the first
    // frame, which keeps that frame silent whatever envelope 1 does.
    instrument.preset.modMatrix[kModEnv1][kModOsc2Volume] = 1.0f;
    instrument.preset.modMatrix[kModEnv2][kModOsc2Volume] = 1.0f;
    instrument.preset.presetSynthLevel = 1.0f;
    queueNote(*e.engine, 0, 0, {48, 0, 0, 0, 1.0f, 0, 0});
    renderTrackVoices(*e.engine, 0);
    const Voice& voice = e.voice(0);
    // voiceState covers the sample part alone: it is free while the synth sounds, so trackSounding
    // cannot be derived from it by itself.
    EXPECT_EQ(voice.voiceState, kVoiceFree) << "the sample part stays silent";
    EXPECT_EQ(integerPart(voice.samplePosition), 0u);
    EXPECT_EQ(integerPart(voice.synth.osc2Position), 1u) << "oscillator 2 plays the sample";
    EXPECT_EQ(e.engine->scratch.trackStereo, 1);
    EXPECT_EQ(e.engine->scratch.trackSounding, 1);
    expectSameBits(e.engine->scratch.trackLeft, 0.0f);  // envelope 2 starts from 0
    renderTrackVoices(*e.engine, 0);
    // Envelope 2 reached 1 after one attack frame: osc2Amp = 1, synth level 0.02.
    expectSameBits(e.engine->scratch.trackLeft, 199.9919891357422f);  // 0.02 of 9999.6
    expectSameBits(e.engine->scratch.trackRight, 99.9959945678711f);  // 0.02 of 4999.8
}

}  // namespace
}  // namespace zumq
