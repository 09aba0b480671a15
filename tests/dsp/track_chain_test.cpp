// The track chain after the voices: crossfade, clip, modulated delay, equaliser, pan, gain, sends.
#include "dsp/track_chain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>

#include "base/numeric.h"
#include "engine/engine_state.h"
#include "tests/dsp/one_track_chain.h"

namespace zumq {
namespace {

// Runs single frames through the track chain and compares the output, mostly bit for bit, with
// values worked out in double and rounded to single precision. Apart from the tone and reset
// tests, each test builds a fresh engine, sets the effect fields of track 0 and then calls
// runFrame with the left and right voice sums and a stereo flag. A further argument of false marks
// a silent frame. Effect state carries over from one runFrame call to the next, so the order and
// number of calls are part of what is tested.
uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// Arms the crossfade the way the chain expects to find it: full weight on the held frame and no
// frames counted yet. Call it only after a frame has run, because the held values it fades from
// come from that frame.
void startNote(TrackEffects& fx) {
    fx.retriggerFade = 1;
    fx.retriggerMix = 1.0f;
    fx.retriggerCount = 0;
}

TEST(TrackChainTest, RetriggerCrossfadeOnAOneVoiceTrack) {
    auto engine = oneTrackEngine(kNoFilter);
    TrackEffects& fx = engine->tracks[0].effects;
    runFrame(*engine, 1000.0f, 1000.0f, true);  // the old note's last frame is held
    startNote(fx);
    // The held 1000 is weighted 1, 1 - 1/127, ... (the weight stepping down in single precision)
    float weight = 1.0f;
    // 128 frames are needed because the first one uses weight 1 before any step is taken. Frame n
    // is weighted about 1 - n/127, so frame 127 is the first whose weight is practically 0.
    for (int n = 0; n < 128; ++n) {
        SCOPED_TRACE(n);
        // The new note is silent, so the output is the held part alone and its weight can be read
        // straight from the result.
        const FrameOut out = runFrame(*engine, 0.0f, 0.0f, true);
        EXPECT_EQ(bitsOf(out.left), bitsOf(roundToFloat(1000.0 * double(weight))));
        EXPECT_EQ(out.right, out.left);
        EXPECT_EQ(fx.heldLeft, 1000.0f) << "held values stay frozen during the crossfade";
        // The weight has to be stepped and rounded like this. A closed form such as 1 - n/127
        // would miss the rounding errors that add up, and would give 0 instead of the small
        // remainder in the last frame.
        weight = roundToFloat(double(weight) - double(0.007874015718698502f));
        if (n == 1) {
            EXPECT_NEAR(out.left, 1000.0 * 126.0 / 127.0, 1e-3);
        }
        if (n == 127) {
            EXPECT_NEAR(out.left, 0.00045, 0.00001) << "weight about 4.47e-7 in the 128th frame";
        }
    }
    // The flag must have cleared itself during the 128th frame, since nothing in the test touches
    // it after startNote.
    EXPECT_EQ(fx.retriggerFade, 0);
    const FrameOut after = runFrame(*engine, 0.0f, 0.0f, true);
    EXPECT_EQ(bitsOf(after.left), 0u) << "from the 129th frame on the new note alone";
    EXPECT_EQ(fx.heldLeft, 0.0f);
}

TEST(TrackChainTest, TwoVoiceTrackJumpsAtOnce) {
    auto engine = oneTrackEngine(kNoFilter);
    // The voice count is the only difference from the crossfade test, so the immediate jump to 0
    // must come from it.
    engine->tracks[0].polyphony = 2;
    TrackEffects& fx = engine->tracks[0].effects;
    runFrame(*engine, 1000.0f, 1000.0f, true);
    startNote(fx);
    const FrameOut out = runFrame(*engine, 0.0f, 0.0f, true);
    EXPECT_EQ(out.left, 0.0f);
    EXPECT_EQ(fx.heldLeft, 0.0f) << "without a crossfade the held values follow the voice sum";
    EXPECT_EQ(fx.retriggerFade, 1) << "the flag is left for a one-voice track to use";
}

TEST(TrackChainTest, ClipReplacesAndCanBoost) {
    struct Case {
        float threshold, level, in, expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {2048.0f, 8192.0f, 3000.0f, 8192.0f, "above the threshold: replaced by the larger level"},
        {2048.0f, 8192.0f, -3000.0f, -8192.0f, "below minus the threshold: minus the level"},
        {2048.0f, 8192.0f, 2000.0f, 2000.0f, "inside: unchanged"},
        {2048.0f, 8192.0f, 2048.0f, 2048.0f, "at the threshold: unchanged"},
        {0.0f, 0.0f, 0.5f, 0.0f, "threshold and level 0: every nonzero sample becomes 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(kNoFilter);
        TrackEffects& fx = engine->tracks[0].effects;
        fx.clipEnabled = 1;
        fx.clipThreshold = c.threshold;
        fx.clipLevel = c.level;
        // The right channel gets the negated input, so one frame tests both sides of the
        // threshold. In the first case 3000 gives 8192 on the left while -3000 gives -8192 on the
        // right. In the zero case the expected right value is -0.0, which EXPECT_EQ treats as
        // equal to 0.0.
        const FrameOut out = runFrame(*engine, c.in, -c.in, true);
        EXPECT_EQ(out.left, c.expected);
        EXPECT_EQ(out.right, -c.expected);
        const FrameOut silent = runFrame(*engine, c.in, -c.in, true, false);
        EXPECT_EQ(silent.left, c.in) << "the clip does not run on a silent frame";
    }
}

// Places the read positions exactly delay frames behind the write position. With depth 0 nothing
// modulates the reads, so that gap stays constant and an echo time can be counted in whole frames.
// For a delay of 5 the reads start at 8187, a value single precision holds exactly.
void enableChorus(TrackEffects& fx, int32_t delay, float feedback) {
    fx.chorusEnabled = 1;
    fx.chorusInputGain = 1.0f;
    fx.chorusFeedback = feedback;
    fx.chorusRate = 0.001f;
    fx.chorusDepth = 0.0f;
    fx.chorusDelay = delay;
    fx.chorusWrite = 8192;
    fx.chorusReadLeft = fx.chorusReadRight = roundToFloat(double(8192 - delay));
}

TEST(TrackChainTest, ChorusToneIsTheFixedResonantLowPass) {
    ResonantStage state;
    // s1 = (0 * 0.84444445 + 1) * 0.1 + 0 = 0.1; s2 = 0 * 0.9 + 0.1 * 0.1
    EXPECT_EQ(bitsOf(chorusTone(state, 1.0f)), bitsOf(roundToFloat(double(0.1f) * double(0.1f))));
    EXPECT_EQ(state.s1, 0.1f);
}

TEST(TrackChainTest, ModulatedDelayWithDepthZero) {
    // Read positions advance by exactly 1 per frame; the read follows the write of its frame, so the
    // delayed signal is the line input of chorusDelay - 1 frames earlier, plus 1.0, tone-filtered.
    constexpr int32_t kDelay = 5;
    auto engine = oneTrackEngine(kNoFilter);
    TrackEffects& fx = engine->tracks[0].effects;
    enableChorus(fx, kDelay, 0.0f);
    // A second copy of the tone filter, kept in step with the one inside the chain. It must be fed
    // on every frame, even when the line input is 0, because the added 1.0 still moves its state.
    ResonantStage tone;
    for (int n = 0; n < 16; ++n) {
        SCOPED_TRACE(n);
        // Two impulses of different size and sign go in at frames 0 and 7. With a delay of 5 they
        // surface at frames 4 and 11, so 16 frames are enough to see both.
        const float dry = n == 0 ? 1000.0f : (n == 7 ? -300.0f : 0.0f);
        const int earlier = n - (kDelay - 1);
        const float lineInput = earlier == 0 ? 1000.0f : (earlier == 7 ? -300.0f : 0.0f);
        const float delayed = chorusTone(tone, roundToFloat(double(lineInput) + 1.0));
        const FrameOut out = runFrame(*engine, dry, 0.0f, false);
        // Feedback is 0 and the input gain is 1, so the line holds the dry signal unchanged. The
        // output is then simply the filtered echo plus the dry sample of the current frame.
        EXPECT_EQ(bitsOf(out.left), bitsOf(roundToFloat(double(delayed) + double(dry))));
        EXPECT_EQ(bitsOf(out.right), bitsOf(out.left)) << "a mono track feeds both lines alike";
        EXPECT_EQ(fx.chorusReadLeft, float(8192 - kDelay + n + 1));
        EXPECT_EQ(fx.chorusLastLeft, roundToFloat(double(lineInput) + 1.0));
    }
}

TEST(TrackChainTest, SilentChorusTrackKeepsItsTail) {
    // Against a twin that never heard the impulse, so that the recirculating 1.0 bias cancels.
    constexpr int32_t kDelay = 10;
    auto engine = oneTrackEngine(kNoFilter);
    auto twin = oneTrackEngine(kNoFilter);
    // Both engines need identical settings, as the subtraction removes the bias only while the two
    // differ in nothing but the first input.
    enableChorus(engine->tracks[0].effects, kDelay, 0.5f);
    enableChorus(twin->tracks[0].effects, kDelay, 0.5f);
    runFrame(*engine, 8000.0f, 0.0f, false);
    runFrame(*twin, 0.0f, 0.0f, false);
    double firstEcho = 0.0, secondEcho = 0.0, before = 0.0;
    for (int n = 1; n < 40; ++n) {
        // These frames are marked silent, yet the delay must go on reading, filtering and feeding
        // back. If it stopped with the voices, the tail would be cut off.
        const FrameOut out = runFrame(*engine, 0.0f, 0.0f, false, false);
        const FrameOut base = runFrame(*twin, 0.0f, 0.0f, false, false);
        const double tail = std::fabs(double(out.left) - double(base.left));
        // With a delay of 10 the windows are frames 1 to 8, 9 to 18 and 19 to 28. Absolute
        // differences are summed over each window because the tone filter spreads an echo over
        // several frames.
        if (n < kDelay - 1) before += tail;
        else if (n < 2 * kDelay - 1) firstEcho += tail;
        else if (n < 3 * kDelay - 1) secondEcho += tail;
    }
    EXPECT_EQ(before, 0.0) << "the impulse surfaces chorusDelay - 1 frames after its write";
    EXPECT_GT(firstEcho, 1000.0);
    EXPECT_GT(secondEcho, 300.0) << "the feedback repeats the tail every chorusDelay frames";
}

TEST(TrackChainTest, EqualiserBypassAtUnitGains) {
    auto engine = oneTrackEngine(kNoFilter);
    TrackEqualiser& eq = engine->tracks[0].equaliser;
    for (int n = 0; n < 5; ++n) {
        // A constant input would still reveal a running equaliser, since a three-sample delay
        // would hold back 1234.5 in the first frames. Five frames go past that delay.
        const FrameOut out = runFrame(*engine, 1234.5f, -77.0f, true);
        EXPECT_EQ(out.left, 1234.5f) << "no three-sample delay: the stage is skipped";
        EXPECT_EQ(out.right, -77.0f);
    }
    EXPECT_EQ(eq.history1[0], 0.0f) << "the state stays frozen";
    EXPECT_EQ(eq.lowPole0[0], 0.0f);
}

// The inputs mix jumps, sign changes and rests, so both the response and the ringing afterwards
// are covered. The channels start on different frames and carry different values, which would
// expose any state shared or swapped between them.
constexpr float kInputLeft[10] = {1000.0f, -500.0f, 250.0f, 0.0f, 0.0f, 3000.0f, -3000.0f, 0.0f, 12.5f, 0.0f};
constexpr float kInputRight[10] = {0.0f, 800.0f, -800.0f, 400.0f, 0.0f, 0.0f, -100.0f, 7.0f, 0.0f, 0.0f};

TEST(TrackChainTest, EqualiserFrameByFrame) {
    // Worked out in double with a single-precision rounding at every rounded step. In the mid-only
    // case the right channel's first frame is the 2^-32 bias of the first poles, not 0.
    struct Case {
        float low, mid, high;
        uint32_t left[10], right[10];
        const char* why;
    };
    constexpr Case kCases[] = {
        {0.0f, 1.0f, 0.0f,
         {0x436c5243u, 0x43274edfu, 0x43030fccu, 0x42b795e4u, 0x4258992cu, 0x4437d113u, 0x431c3e7eu, 0xc3559bacu,
          0xc384858du, 0xc3457e37u},
         {0x2eacaae9u, 0x433d0e9bu, 0x421d4591u, 0x4217b45cu, 0x4232911cu, 0x420c9903u, 0xc031cdafu, 0xc18cc057u,
          0xc18d18b2u, 0xc15d7a80u},
         "gains 0, 1, 0: the mid band only"},
        {0.5f, 1.0f, 2.0f,
         {0xc36cb0e7u, 0xc3286ab0u, 0xc3055602u, 0x44ee0b32u, 0xc4847ea1u, 0xc3746d32u, 0xc3298486u, 0x4343ed45u,
          0x45c317e9u, 0xc5b62565u},
         {0xaeae2da7u, 0xc33d5a52u, 0xc2203a5au, 0xc21d3554u, 0x44c224a4u, 0xc4cccc38u, 0x44479a8cu, 0x4140b5d7u,
          0x412e4b95u, 0xc3421093u},
         "gains 0.5, 1, 2: low cut, high boost"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // Each case needs a new engine because the poles and the sample history of the previous
        // case would otherwise leak into its first frames.
        auto engine = oneTrackEngine(kNoFilter);
        TrackEqualiser& eq = engine->tracks[0].equaliser;
        // The split coefficients are checked before any audio runs, since every expected value
        // below depends on them. If these fail, the frame mismatches are only a consequence.
        EXPECT_EQ(bitsOf(eq.lowSplit), 0x3e004dc4u) << "0.12529665";
        EXPECT_EQ(bitsOf(eq.highSplit), 0x3f32898au) << "0.69741118";
        eq.lowGain = c.low;
        eq.midGain = c.mid;
        eq.highGain = c.high;
        for (int n = 0; n < 10; ++n) {
            const FrameOut out = runFrame(*engine, kInputLeft[n], kInputRight[n], true);
            EXPECT_EQ(bitsOf(out.left), c.left[n]) << "frame " << n;
            EXPECT_EQ(bitsOf(out.right), c.right[n]) << "frame " << n;
        }
    }
}

TEST(TrackChainTest, PanRampsStopExactlyOnTarget) {
    auto engine = oneTrackEngine(kNoFilter);
    TrackEffects& fx = engine->tracks[0].effects;
    fx.panGainLeft = fx.panGainRight = 0.70710677f;  // trackPan 0.5
    fx.panTargetLeft = 1.0f;                         // moved to trackPan 0
    fx.panTargetRight = 0.0f;
    // The first frame shows the order inside the chain: the sample is multiplied by the current
    // gain, and only then does the gain move by 0.001 toward its target.
    const FrameOut first = runFrame(*engine, 1000.0f, 1000.0f, true);
    EXPECT_EQ(bitsOf(first.left), bitsOf(roundToFloat(1000.0 * double(0.70710677f)))) << "gain before the ramp";
    EXPECT_EQ(bitsOf(fx.panGainLeft), bitsOf(roundToFloat(double(0.70710677f) + double(0.001f))));
    EXPECT_EQ(bitsOf(fx.panGainRight), bitsOf(roundToFloat(double(0.70710677f) - double(0.001f))));
    // Both counts start at 1 because the frame above has already taken one step.
    int framesLeft = 1, framesRight = 1;
    for (int n = 0; n < 1000; ++n) {
        // The gains are read before the frame runs, so a frame is counted only if its gain still
        // had a way to go. The right side needs 0.7071 / 0.001 = 707.1 steps, which makes 708 with
        // the shortened last one. The 1000 frames therefore leave time to show that both gains
        // then stay put.
        const float left = fx.panGainLeft, right = fx.panGainRight;
        runFrame(*engine, 1000.0f, 1000.0f, true);
        ASSERT_LE(fx.panGainLeft, 1.0f);
        ASSERT_GE(fx.panGainRight, 0.0f);
        if (left != 1.0f) ++framesLeft;
        if (right != 0.0f) ++framesRight;
    }
    EXPECT_EQ(bitsOf(fx.panGainLeft), bitsOf(1.0f));
    EXPECT_EQ(bitsOf(fx.panGainRight), bitsOf(0.0f));
    EXPECT_EQ(framesLeft, 293) << "0.2929 / 0.001, the last step cut off at the target";
    EXPECT_EQ(framesRight, 708);
}

TEST(TrackChainTest, SendsFollowPanAndGainAndNeedMoreThan0008) {
    struct Case {
        float send;
        bool sends;
        const char* why;
    };
    // The strict comparison is pinned by two neighbouring float values, 0.008f and the next one
    // above it.
    const Case kCases[] = {
        {0.008f, false, "exactly 0.008 sends nothing"},
        {std::nextafter(0.008f, 1.0f), true, "one step above 0.008 sends"},
        {0.5f, true, "half"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(kNoFilter);
        TrackEffects& fx = engine->tracks[0].effects;
        fx.trackGain = 2.0f;
        // Gains equal their targets, so no ramp disturbs the numbers: left is 1000 * 0.5 * 2 =
        // 1000 and right is 1000 * 0.25 * 2 = 500.
        fx.panGainLeft = fx.panTargetLeft = 0.5f;
        fx.panGainRight = fx.panTargetRight = 0.25f;
        fx.reverbSend = c.send;
        fx.echoSend = c.send;
        const FrameOut out = runFrame(*engine, 1000.0f, 1000.0f, true);
        EXPECT_EQ(out.left, 1000.0f);
        EXPECT_EQ(out.right, 500.0f);
        const MasterBus& master = engine->master;
        // The send is taken from the signal after pan and gain, which is why the right bus expects
        // 500 times the send and not 1000 times.
        const float sendLeft = c.sends ? roundToFloat(1000.0 * double(c.send)) : 0.0f;
        const float sendRight = c.sends ? roundToFloat(500.0 * double(c.send)) : 0.0f;
        EXPECT_EQ(bitsOf(master.reverbBusLeft), bitsOf(sendLeft));
        EXPECT_EQ(bitsOf(master.reverbBusRight), bitsOf(sendRight));
        EXPECT_EQ(bitsOf(master.echoBusLeft), bitsOf(sendLeft));
        EXPECT_EQ(bitsOf(master.echoBusRight), bitsOf(sendRight));
    }
}

TEST(TrackChainTest, EngineResetClearsTheChainState) {
    auto engine = oneTrackEngine(kNoFilter);
    Track& track = engine->tracks[5];
    TrackEffects& fx = track.effects;
    fx.heldLeft = fx.heldRight = 3.0f;
    fx.retriggerFade = 1;
    fx.retriggerMix = 0.5f;
    fx.retriggerCount = 9;
    fx.chorusToneLeft = {1.0f, 2.0f};
    fx.chorusLineLeft[10] = 4.0f;
    fx.chorusPhase = 1.5f;
    track.filter.cutoff = 50.0f;
    track.filter.cutoffSweep = 7.0f;
    // The filter is passed along with the effects because the reset covers both. Every field set
    // above is nonzero, so one that is left out shows up below.
    resetTrackEffectState(fx, track.filter);
    // The values set before were all positive, so a sum can stand in for separate checks without
    // leftovers cancelling each other.
    EXPECT_EQ(fx.heldLeft + fx.heldRight + fx.retriggerMix, 0.0f);
    EXPECT_EQ(fx.retriggerFade + fx.retriggerCount, 0);
    EXPECT_EQ(fx.chorusToneLeft.s1 + fx.chorusToneLeft.s2, 0.0f);
    EXPECT_EQ(track.filter.cutoff + track.filter.cutoffSweep, 0.0f);
    EXPECT_EQ(fx.chorusLineLeft[10], 4.0f) << "a restart keeps the old delay-line content";
    EXPECT_EQ(fx.chorusPhase, 1.5f);
}

}  // namespace
}  // namespace zumq
