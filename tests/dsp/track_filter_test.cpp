// Track filters and the cutoff control, run through the track chain on track 0 of an engine.
#include "dsp/track_filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/numeric.h"
#include "dsp/filter_table.h"
#include "dsp/track_chain.h"
#include "engine/engine_state.h"
#include "tests/dsp/one_track_chain.h"

namespace zumq {
namespace {

// Checks the filter kinds and the cutoff control by setting the filter fields of track 0 and then
// running frames one at a time. Tests of the sound go through runFrame and so cover the whole
// chain, while the tests of the cutoff alone call updateCutoff directly and read the effective
// cutoff and table index from the engine's scratch area. Filter state lives in the track and
// carries over between frames, so a test that needs a zero start builds a new engine or resets the
// state. Expected values are mostly exact bit patterns, which makes the order of rounding part of
// the contract.
uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

// Jumps, sign changes and rests in one short run, so that a filter shows both its attack and its
// ringing. The channels differ, which exposes state mixed up between left and right in the stereo
// test.
constexpr float kInputLeft[10] = {1000.0f, -500.0f, 250.0f, 0.0f, 0.0f, 3000.0f, -3000.0f, 0.0f, 12.5f, 0.0f};
constexpr float kInputRight[10] = {0.0f, 800.0f, -800.0f, 400.0f, 0.0f, 0.0f, -100.0f, 7.0f, 0.0f, 0.0f};

TEST(TrackFilterTest, NoFilterFreezesTheCutoffControl) {
    struct Case {
        int32_t kind;
        bool frozen;
        const char* why;
    };
    constexpr Case kCases[] = {
        {kNoFilter, true, "kind 4: neither glide, sweep nor LFO moves"},
        {7, false, "an unassigned kind passes the signal but keeps the cutoff control running"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(c.kind);
        TrackFilter& filter = engine->tracks[0].filter;
        // Every moving part is given somewhere to go: a target far from the cutoff, a nonzero
        // sweep rate and a running LFO. Any one of them that is not frozen must then leave its
        // starting value.
        filter.cutoff = 10.0f;
        filter.cutoffTarget = 100.0f;
        filter.cutoffGlide = 0.01f;
        filter.cutoffSweep = 3.0f;
        filter.cutoffSweepRate = 0.5f;
        filter.cutoffLfoMode = 1;
        filter.cutoffLfoSpeed = 2.0f;
        filter.cutoffLfoDepth = 5.0f;
        filter.cutoffLfoPhase = 45.0f;
        // The phase moves at most 50 * 2 = 100 degrees from 45, so it cannot wrap round to its
        // start and look frozen by chance.
        for (int frame = 0; frame < 50; ++frame) {
            // Every odd frame is silent, so the cutoff control is exercised with and without
            // sound. The output is compared on the sounding frames only.
            const FrameOut out = runFrame(*engine, 123.0f, 0.0f, false, frame % 2 == 0);
            if (frame % 2 == 0) {
                EXPECT_EQ(out.left, 123.0f) << "the signal passes unfiltered";
            }
        }
        // The comparison works in both directions: with kind 4 the value must be untouched, and
        // with kind 7 it must have changed.
        EXPECT_EQ(filter.cutoff == 10.0f, c.frozen);
        EXPECT_EQ(filter.cutoffSweep == 3.0f, c.frozen);
        EXPECT_EQ(filter.cutoffLfoPhase == 45.0f, c.frozen);
    }
}

TEST(TrackFilterTest, EffectiveCutoffStaysInsideOneTo126) {
    struct Case {
        float cutoff, target, sweep, sweepRate;
        uint8_t lfoMode;
        float lfoDepth;
        float firstEffective;
        const char* why;
    };
    // The first effective value is taken before the sweep grows or the LFO phase advances. That is
    // why the negative sweep rate still gives 64 at first. The sweep then becomes -64 * 64 / 64 =
    // -64, and the next frame computes 64 + 64 = 128, which is held at 126.
    constexpr Case kCases[] = {
        {127.0f, 127.0f, 0.0f, 0.0f, 0, 0.0f, 126.0f, "cutoff 127 at its target: held at 126"},
        {0.0f, 0.0f, 0.0f, 0.0f, 0, 0.0f, 1.0f, "cutoff 0: held at 1"},
        {64.0f, 64.0f, 200.0f, 1.0f, 0, 0.0f, 1.0f, "a sweep larger than the cutoff"},
        {64.0f, 64.0f, 0.0f, -64.0f, 0, 0.0f, 64.0f, "a negative sweep rate drives the cutoff up to the clamp"},
        {64.0f, 64.0f, 0.0f, 0.0f, 1, 500.0f, 64.0f, "an LFO deeper than the scale, starting at phase 0"},
        {64.0f, 64.0f, 0.0f, 0.0f, 2, 500.0f, 64.0f, "LFO mode 2 only marks the block present: unmodulated"},
        {64.0f, 64.0f, std::numeric_limits<float>::infinity(), -1.0f, 0, 0.0f, 1.0f,
         "a sweep run to infinity makes NaN on the next frames and still selects a row"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(kBiquadLowPass);
        TrackFilter& filter = engine->tracks[0].filter;
        filter.cutoff = c.cutoff;
        filter.cutoffTarget = c.target;
        filter.cutoffGlide = 0.5f;
        filter.cutoffSweep = c.sweep;
        filter.cutoffSweepRate = c.sweepRate;
        filter.cutoffLfoMode = c.lfoMode;
        filter.cutoffLfoSpeed = 7.0f;
        // With depth 500 and 7 degrees per frame the raw value soon leaves the scale: at phase 14
        // it is about 64 + 500 * 0.242 = 185. The negative half of the wave goes far below 1, so
        // both ends of the clamp are used.
        filter.cutoffLfoDepth = c.lfoDepth;
        for (int frame = 0; frame < 400; ++frame) {
            // Calling the cutoff control directly leaves out the filter itself, so extreme
            // settings are judged by the cutoff alone and not by a filter that may diverge.
            updateCutoff(engine->tracks[0].filter, engine->scratch, engine->waveTables);
            const float e = engine->scratch.effectiveCutoff;
            if (frame == 0) {
                EXPECT_EQ(bitsOf(e), bitsOf(c.firstEffective));
            }
            // Any comparison with NaN is false, so these two assertions also fail if a NaN gets
            // past the clamp.
            ASSERT_GE(e, 1.0f) << "frame " << frame;
            ASSERT_LE(e, 126.0f) << "frame " << frame;
            // The index picks a row of a table, so it must come from the clamped value. Rounding
            // something from 1 to 126 can only give 1 to 126.
            ASSERT_EQ(engine->scratch.cutoffIndex, roundToInt32(e)) << "frame " << frame;
            if (c.lfoMode == 2) {
                ASSERT_EQ(e, 64.0f);
            }
        }
    }
}

TEST(TrackFilterTest, CutoffGlidesSweepsAndWobbles) {
    auto engine = oneTrackEngine(kBiquadLowPass);
    TrackFilter& filter = engine->tracks[0].filter;
    filter.cutoff = 40.0f;
    // A gap of 0.5 is below one unit, so the glide leaves the cutoff alone even though its rate is
    // not 0.
    filter.cutoffTarget = 40.5f;
    filter.cutoffGlide = 0.5f;
    filter.cutoffSweepRate = 2.0f;
    filter.cutoffLfoMode = 1;
    filter.cutoffLfoSpeed = 359.5f;
    filter.cutoffLfoDepth = 10.0f;
    filter.cutoffLfoPhase = 90.0f;

    updateCutoff(engine->tracks[0].filter, engine->scratch, engine->waveTables);
    // Within one unit of the target the cutoff stays; the LFO reads entry 90 before advancing
    const float x = roundToFloat(double(engine->waveTables.degreeSineTable[90]) * 10.0 + 40.0);
    EXPECT_EQ(filter.cutoff, 40.0f);
    EXPECT_EQ(bitsOf(engine->scratch.effectiveCutoff), bitsOf(x));
    EXPECT_EQ(engine->scratch.cutoffIndex, 50);
    // 90 + 359.5 = 449.5 wraps once to 89.5
    EXPECT_EQ(filter.cutoffLfoPhase, 89.5f);
    // the sweep grows by rate * effective / 64
    EXPECT_EQ(bitsOf(filter.cutoffSweep), bitsOf(roundToFloat(2.0 * double(x) * 0.015625)));

    // Next frame: phase 89.5 reads entry rint(89.5) = 90 (ties to even) again
    updateCutoff(engine->tracks[0].filter, engine->scratch, engine->waveTables);
    // The sweep is subtracted and rounded before the LFO is added: about 40 - 1.5625 = 38.4375,
    // then plus 10 gives 48.4375. Doing it all in one expression would skip a rounding and could
    // change the last bit.
    const float x2 = roundToFloat(double(engine->waveTables.degreeSineTable[90]) * 10.0 +
                                  double(roundToFloat(40.0 - double(roundToFloat(2.0 * double(x) * 0.015625)))));
    EXPECT_EQ(bitsOf(engine->scratch.effectiveCutoff), bitsOf(x2));
}

TEST(TrackFilterTest, BiquadLowPassFrameByFrame) {
    // Index 64, resonance 64; each input is biased by 1.0 and the mono result copied right.
    // Worked out in double with a single-precision rounding at every rounded step.
    constexpr uint32_t kExpected[10] = {0x42911f9fu, 0x434a5ffcu, 0x436d11b9u, 0x433ca765u, 0x42f8d033u,
                                        0x43867eeau, 0x43f61f6au, 0x4382a105u, 0xc3242756u, 0xc3b40e6bu};
    auto engine = oneTrackEngine(kBiquadLowPass);
    TrackFilter& filter = engine->tracks[0].filter;
    // Cutoff and target are equal, so there is no glide and all ten frames use the same
    // coefficients.
    filter.cutoff = filter.cutoffTarget = 64.0f;
    filter.resonance = 64;
    // The filter feeds its own output back, so one wrong frame spoils those after it. When several
    // frames fail, the first is the one to look at.
    for (int n = 0; n < 10; ++n) {
        const FrameOut out = runFrame(*engine, kInputLeft[n], 0.0f, false);
        EXPECT_EQ(bitsOf(out.left), kExpected[n]) << "frame " << n;
        EXPECT_EQ(bitsOf(out.right), kExpected[n]) << "frame " << n << ": mono copy";
    }
}

TEST(TrackFilterTest, LowPass4FrameByFrame) {
    // Stereo, resonance 100 (q = 0.78125), cutoff gliding from 0 toward 100 at 0.05 per frame; each
    // of the two stages adds its own 1.0.
    constexpr uint32_t kEffective[10] = {0x40a00000u, 0x411c0000u, 0x41643333u, 0x4194651fu, 0x41b4f9aau,
                                         0x41d3ed2eu, 0x41f15485u, 0x4206a1bfu, 0x4213e675u, 0x42208156u};
    constexpr uint32_t kLeft[10] = {0x3b7cbd90u, 0x3cda105au, 0x3e072ec2u, 0x3ef12171u, 0x3fa701fdu,
                                    0x4107e2e8u, 0x41b143c6u, 0x42200880u, 0x426478ffu, 0x4284e149u};
    constexpr uint32_t kRight[10] = {0x3ac84e20u, 0x3d18d63cu, 0x3df35e3eu, 0x3eb8bb7du, 0x3f7f2741u,
                                     0x40182a9fu, 0x409340abu, 0x40f2c68bu, 0x412f7f68u, 0x41612d89u};
    auto engine = oneTrackEngine(kLowPass4);
    TrackFilter& filter = engine->tracks[0].filter;
    filter.cutoffTarget = 100.0f;
    // Each frame closes 5 percent of the remaining gap: 0 + 100 * 0.05 = 5, then 5 + 95 * 0.05 =
    // 9.75. The cutoff moves before the filter runs, so even frame 0 is filtered at 5 and not at
    // 0.
    filter.cutoffGlide = 0.05f;
    filter.resonance = 100;
    for (int n = 0; n < 10; ++n) {
        const FrameOut out = runFrame(*engine, kInputLeft[n], kInputRight[n], true);
        // Checking the cutoff next to the sound tells the two causes apart: if only the output
        // differs, the fault is in the filter stages and not in the glide.
        EXPECT_EQ(bitsOf(engine->scratch.effectiveCutoff), kEffective[n]) << "frame " << n;
        EXPECT_EQ(bitsOf(out.left), kLeft[n]) << "frame " << n;
        EXPECT_EQ(bitsOf(out.right), kRight[n]) << "frame " << n;
    }
}

TEST(TrackFilterTest, ResonantKindsUseTheirStages) {
    struct Case {
        int32_t kind;
        bool stage1Right, stage2Right;
        const char* why;
    };
    constexpr Case kCases[] = {
        {kLowPass2, true, false, "one stage: stage1 on both channels"},
        {kHighPass2, false, true, "the one-stage high-pass runs its right channel through stage2[1]"},
        {kHighPass4, true, true, "two stages on each channel"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(c.kind);
        TrackFilter& filter = engine->tracks[0].filter;
        filter.cutoff = filter.cutoffTarget = 64.0f;
        filter.resonance = 32;
        const FrameOut out = runFrame(*engine, 1000.0f, 500.0f, true);
        // All states start at 0 and the input is not 0, so a nonzero s2 proves that the stage has
        // run on the right channel, and a zero one that it was left out.
        EXPECT_EQ(filter.stage1[1].s2 != 0.0f, c.stage1Right);
        EXPECT_EQ(filter.stage2[1].s2 != 0.0f, c.stage2Right);
        // f = 0.5, q = 0.25: fb = (1 / 0.5 + 1) * 0.25 = 0.75; s1 = 0.5 * in; s2 = 0.5 * s1
        if (c.kind == kHighPass2) {
            // The input is biased by 1 before filtering, and the high-pass output is that input
            // minus s2. On the left, s1 = 0.5 * 1001 = 500.5 and s2 = 250.25, leaving 750.75.
            // These values are exact in binary, so a plain equality test will do.
            EXPECT_EQ(out.left, 1001.0f - 250.25f);
            EXPECT_EQ(out.right, 501.0f - 125.25f);
        }
    }
}

TEST(TrackFilterTest, RingModulatorTurnsAMonoTrackStereo) {
    auto engine = oneTrackEngine(kRingModulator);
    TrackFilter& filter = engine->tracks[0].filter;
    filter.cutoff = filter.cutoffTarget = 64.0f;
    filter.resonance = 127;
    // phase advances (127 + 1) * 0.125 * (64 / 128) = 8 degrees per frame, from 0
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const FrameOut out = runFrame(*engine, 1000.0f, 0.0f, false);
        // The count starts at 1 because the phase advances before it is used, so the first frame
        // already plays at 8 degrees and not at 0.
        const double phase = 8.0 * n;
        // The conversion factor must be this shortened constant, since a more precise pi / 180
        // would give other bits.
        const float sine = sinF(roundToFloat(phase * double(0.0174532f)));
        const float cosine = cosF(roundToFloat(phase * double(0.0174532f)));
        EXPECT_EQ(filter.stage1[0].s1, float(phase));
        // The frame went in as mono, but left gets the sine and right the cosine. At 8 degrees
        // that is about 139 and 990. The flag has to change so that later stages do not treat the
        // two channels as one.
        EXPECT_EQ(engine->scratch.trackStereo, 1);
        EXPECT_EQ(bitsOf(out.left), bitsOf(roundToFloat(double(sine) * 1000.0)));
        EXPECT_EQ(bitsOf(out.right), bitsOf(roundToFloat(double(cosine) * 1000.0)));
    }
}

TEST(TrackFilterTest, RectifierIsNeverNegative) {
    auto engine = oneTrackEngine(kRectifyingLowPass);
    TrackFilter& filter = engine->tracks[0].filter;
    filter.cutoff = filter.cutoffTarget = 126.0f;
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The
    // multiplication relies on unsigned overflow, which wraps by definition.
    uint32_t noise = 12345;
    for (int32_t resonance = 0; resonance < 128; ++resonance) {
        filter.resonance = resonance;
        for (int n = 0; n < 200; ++n) {
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits give a fraction from 0 to just under 1, so the input lies between
            // -40000 and 40000, beyond the 16-bit range.
            const float in = roundToFloat((double(noise >> 8) / 16777216.0 - 0.5) * 80000.0);
            const FrameOut out = runFrame(*engine, in, -in, true);
            // The sign bit is tested instead of comparing with 0, because -0.0 would pass a
            // comparison.
            ASSERT_FALSE(std::signbit(out.left)) << "resonance " << resonance;
            ASSERT_FALSE(std::signbit(out.right)) << "resonance " << resonance;
        }
    }
    // A zero low-pass output gives 32767 * fastExp2(-127 e): 0 for e = 1, about 10.96 for e = 1/11
    struct Case {
        int32_t resonance;
        float low, high;
        const char* why;
    };
    constexpr Case kCases[] = {{0, 0.0f, 0.0f, "resonance 0: e = 1"}, {127, 10.9f, 11.0f, "resonance 127: e = 1/11"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // The noise above leaves the low-pass ringing. Only with its state cleared does a zero
        // input give the zero low-pass output that the expected ranges assume.
        resetTrackFilterState(filter);
        filter.resonance = c.resonance;
        const FrameOut out = runFrame(*engine, 0.0f, 0.0f, false);
        EXPECT_GE(out.left, c.low);
        EXPECT_LE(out.left, c.high);
    }
}

TEST(TrackFilterTest, SilentTrackLeavesTheFilterAlone) {
    auto engine = oneTrackEngine(kLowPass2);
    TrackFilter& filter = engine->tracks[0].filter;
    filter.cutoff = filter.cutoffTarget = 64.0f;
    // Nonzero states that differ from each other make it visible if the stage runs, is cleared or
    // has its two values swapped.
    filter.stage1[0] = {3.0f, 2.0f};
    const FrameOut out = runFrame(*engine, 5.0f, 7.0f, false, false);
    EXPECT_EQ(out.left, 5.0f);
    EXPECT_EQ(out.right, 7.0f) << "the right channel is not copied from the left";
    EXPECT_EQ(filter.stage1[0].s1, 3.0f);
    EXPECT_EQ(filter.stage1[0].s2, 2.0f);
}

TEST(TrackFilterTest, DivergedFilterSilencesTheFrameAndStartsOver) {
    struct Case {
        int32_t kind;
        bool stereo;
        const char* why;
    };
    constexpr Case kCases[] = {
        {kBiquadLowPass, false, "biquad history at infinity"},
        {kLowPass4, true, "resonant state at infinity on the right channel only"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto engine = oneTrackEngine(c.kind);
        TrackFilter& filter = engine->tracks[0].filter;
        filter.cutoff = filter.cutoffTarget = 64.0f;
        filter.resonance = 127;
        const float inf = std::numeric_limits<float>::infinity();
        // Both cases get the same broken state, but each kind reads only its own part. The finite
        // 5 is there to show that the reset clears everything and not just the values that went
        // wrong.
        filter.biquad[0].y1 = inf;
        filter.stage1[1].s1 = inf;
        filter.stage2[0].s2 = 5.0f;
        const FrameOut out = runFrame(*engine, 100.0f, 100.0f, c.stereo);
        // In the resonant case only the right channel has diverged, yet the left one must be
        // silenced too. Comparing bits demands a positive zero on both.
        EXPECT_EQ(bitsOf(out.left), 0u);
        EXPECT_EQ(bitsOf(out.right), 0u);
        EXPECT_EQ(filter.biquad[0].y1, 0.0f);
        EXPECT_EQ(filter.stage1[1].s1, 0.0f);
        EXPECT_EQ(filter.stage2[0].s2, 0.0f) << "both channels and all states are cleared";
        // Without the reset the infinity would feed back into every later frame, and the track
        // would never recover.
        const FrameOut next = runFrame(*engine, 100.0f, 100.0f, c.stereo);
        EXPECT_TRUE(isFiniteF(next.left) && next.left != 0.0f) << "the filter runs again from zero";
    }
}

TEST(TrackFilterTest, ResonanceOutsideTheTableIsHeldAtItsEnds) {
    struct Case {
        int32_t resonance, heldAt;
        const char* why;
    };
    constexpr Case kCases[] = {{1000, 127, "above the table"}, {-5, 0, "negative"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // These kinds use the resonance in different ways. For the ring modulator an unheld -5
        // would turn the phase backwards by (-5 + 1) * 0.125 * (120 / 128), about -0.47 degrees
        // per frame, where the held 0 gives about +0.12.
        for (int32_t kind : {kBiquadBandPass, kRingModulator, kRectifyingLowPass}) {
            auto outside = oneTrackEngine(kind);
            auto inside = oneTrackEngine(kind);
            outside->tracks[0].filter.resonance = c.resonance;
            inside->tracks[0].filter.resonance = c.heldAt;
            for (auto* engine : {outside.get(), inside.get()})
                engine->tracks[0].filter.cutoff = engine->tracks[0].filter.cutoffTarget = 120.0f;
            // Both engines run in step from equal starting states, so any difference must come
            // from the resonance. Several frames are compared because a small error may show only
            // once it has been fed back.
            for (int n = 0; n < 5; ++n) {
                const FrameOut a = runFrame(*outside, kInputLeft[n], 0.0f, false);
                const FrameOut b = runFrame(*inside, kInputLeft[n], 0.0f, false);
                EXPECT_EQ(bitsOf(a.left), bitsOf(b.left)) << "kind " << kind << " frame " << n;
            }
        }
    }
}

}  // namespace
}  // namespace zumq
