/*
 * Checks the voice filter's arithmetic on exact bits, for a one-pole pair and a four-stage ladder.
 * Control values are first summed with their modulation and held to a range, then turned into
 * coefficients, which the step functions apply to an input while updating a state array owned by
 * the caller. The tests follow that path with inputs small enough to work out by hand. Because a
 * step changes its state, low-pass and high-pass or band-pass outputs are taken from separate
 * arrays.
 */
#include "synth/voice_filter.h"
#include "tests/support/same_bits.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace zumq {
namespace {

// Base and modulation are added before the limits apply, so 0.5 + 0.5 = 1.0 is held to 0.9 for the
// cutoff but to 0.98 for the resonance.
TEST(VoiceFilterTest, OnePoleValuesAreHeldToTheirLimits) {
    struct Case {
        float base;
        double modulationSum;
        float cutoff;
        float resonance;
        const char* why;
    };
    constexpr Case kCases[] = {
        {2.0f, 0.0, 0.9f, 0.98f, "above: cutoff 0.9, resonance 0.98"},
        {-1.0f, 0.0, 0.05f, 0.05f, "below: both 0.05"},
        {0.5f, 0.25, 0.75f, 0.75f, "the column sum is added before the one rounding"},
        {0.5f, 0.5, 0.9f, 0.98f, "modulated past the top"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(onePoleCutoff(c.base, c.modulationSum), c.cutoff);
        expectSameBits(onePoleResonance(c.base, c.modulationSum), c.resonance);
    }
    // At the limits keep is about 0.1 and the feedback about 10.78.
    const float keep = onePoleKeep(0.9f);
    expectSameBits(keep, 0.10000002384185791f);
    expectSameBits(onePoleFeedback(keep, 0.98f), 10.779997825622559f);
}

TEST(VoiceFilterTest, OnePolePairStepsByHand) {
    // cutoff 0.5, keep 0.5, feedback (1 / 0.5 + 1) x 0.5 = 1.5, input 1000:
    // s1 = (0 x 1.5 + 1000) x 0.5 = 500, s2 = 0.5 x 500 = 250;
    // s1 = ((500 - 250) x 1.5 + 1000) x 0.5 + 500 x 0.5 = 937.5, s2 = 0.5 x 937.5 + 0.5 x 250 = 593.75.
    expectSameBits(onePoleFeedback(0.5f, 0.5f), 1.5f);
    // Both arrays go through the same values; only the output differs. The high-pass is the input
    // minus s2, so 1000 - 250 = 750 and then 1000 - 593.75 = 406.25.
    float lowState[2] = {}, highState[2] = {};
    expectSameBits(onePolePairStep(lowState, 1000.0f, 0.5f, 0.5f, 1.5f, false), 250.0f);
    expectSameBits(onePolePairStep(highState, 1000.0f, 0.5f, 0.5f, 1.5f, true), 750.0f);
    expectSameBits(onePolePairStep(lowState, 1000.0f, 0.5f, 0.5f, 1.5f, false), 593.75f);
    expectSameBits(lowState[0], 937.5f);
    expectSameBits(onePolePairStep(highState, 1000.0f, 0.5f, 0.5f, 1.5f, true), 406.25f);
}

TEST(VoiceFilterTest, LadderFeedbackNeverExceedsItsCap) {
    struct Case {
        float cutoff;
        float resonance;
        float expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0.55f, 1.0f, 2.42f, "lowest cutoff, full resonance: 8.27 capped"},
        {1.55f, 1.0f, 2.42f, "highest cutoff, full resonance: 5.18 capped"},
        {0.55f, 0.4f, 2.42f, "3.31 capped"},
        {0.55f, 0.25f, 2.068117380142212f, "below the cap it stands"},
        {1.55f, 0.2f, 1.035868763923645f, "high cutoff flattens the curve"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        expectSameBits(ladderFeedback(c.cutoff, c.resonance), c.expected);
    }
}

TEST(VoiceFilterTest, LadderValuesAreOffsetAndHeld) {
    expectSameBits(ladderCutoff(-0.3f, 0.0), 0.55f);
    expectSameBits(ladderCutoff(0.25f, 0.25), 1.05f);
    expectSameBits(ladderCutoff(2.0f, 0.0), 1.55f);
    expectSameBits(ladderResonance(-0.5f, 0.0), 0.0f);
    expectSameBits(ladderResonance(0.5f, 0.75), 1.0f);
    expectSameBits(ladderResonance(0.25f, 0.25), 0.5f);
}

TEST(VoiceFilterTest, LadderFirstStepByHand) {
    // cutoff 1: h = 0.5, p = float(0.25 x 0.45) = 0.1125, f = 2p - 1 = -0.775; input 1.0 (full
    // scale) with no resonance: b1 = p, b2 = p^2, b3 = p b2, b4 = p b3 (each rounded).
    float low[5] = {}, band[5] = {};
    // The state works at a full scale of 1.0 and the output is scaled back: b4 x 32767 = 5.2486.
    // The band-pass output below matches 3 x (b3 - b4) x 32767 = 124.218.
    expectSameBits(ladderStep(low, 32767.0f, 1.0f, 0.0f, false), 5.248639106750488f);
    expectSameBits(low[0], 1.0f);
    expectSameBits(low[1], 0.11249999701976776f);
    expectSameBits(low[2], 0.012656249105930328f);
    expectSameBits(low[3], 0.0014238279545679688f);
    expectSameBits(low[4], 0.00016018064343370497f);
    expectSameBits(ladderStep(band, 32767.0f, 1.0f, 0.0f, true), 124.2177963256836f);
}

}  // namespace
}  // namespace zumq
