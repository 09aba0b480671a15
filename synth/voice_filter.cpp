/*
 * Turns a cutoff and resonance base plus their modulation sums into a frame's coefficients and
 * pushes single samples through a one-pole pair or a ladder. The clamping functions must come
 * first, because the coefficient and step functions check nothing. No state is kept here: the
 * caller owns the state arrays, one per channel, and passes samples in order.
 */
#include "synth/voice_filter.h"

#include "base/numeric.h"

namespace zumq {

namespace {

constexpr float kOnePoleMinCutoff = 0.05000000074505806f;     // 0.05
constexpr float kOnePoleMaxCutoff = 0.89999997615814209f;     // 0.9
constexpr float kOnePoleMinResonance = 0.05000000074505806f;  // 0.05
constexpr float kOnePoleMaxResonance = 0.98000001907348633f;  // 0.98
constexpr float kLadderCutoffOffset = 0.55000001192092896f;   // 0.55
constexpr float kLadderMaxCutoff = 1.5499999523162842f;       // 1.55
constexpr float kLadderQOffset = 0.85000002384185791f;        // 0.85
constexpr float kLadderPoleScale = 0.44999998807907104f;      // 0.45
constexpr float kLadderQCurve = 5.5999999046325684f;          // 5.6
constexpr float kLadderMaxFeedback = 2.4200000762939453f;     // 2.42

}  // namespace

float onePoleCutoff(float cutoffBase, double modulationSum) {
    float cutoff = roundToFloat(double(cutoffBase) + modulationSum);
    if (cutoff < kOnePoleMinCutoff) cutoff = kOnePoleMinCutoff;
    if (cutoff > kOnePoleMaxCutoff) cutoff = kOnePoleMaxCutoff;
    return cutoff;
}

float onePoleResonance(float resonanceBase, double modulationSum) {
    float resonance = roundToFloat(double(resonanceBase) + modulationSum);
    if (resonance < kOnePoleMinResonance) resonance = kOnePoleMinResonance;
    if (resonance > kOnePoleMaxResonance) resonance = kOnePoleMaxResonance;
    return resonance;
}

float onePoleKeep(float cutoff) { return roundToFloat(1.0 - double(cutoff)); }

// onePoleCutoff's cap of 0.9 leaves keep at about 0.1 or more, so the division never meets zero.
float onePoleFeedback(float keep, float resonance) {
    return roundToFloat((1.0 / double(keep) + 1.0) * double(resonance));
}

float onePolePairStep(float state[2], float x, float cutoff, float keep, float feedback, bool highPass) {
    float& s1 = state[0];
    float& s2 = state[1];
    // s1 uses last frame's s2 and s2 then uses the new s1, so the order matters. From zero states,
    // x 1000 with cutoff and keep 0.5 gives s1 500, s2 250 and a high-pass output of 750.
    s1 = roundToFloat(((double(s1) - double(s2)) * double(feedback) + double(x)) * double(cutoff) +
                      double(s1) * double(keep));
    s2 = roundToFloat(double(cutoff) * double(s1) + double(keep) * double(s2));
    return highPass ? roundToFloat(double(x) - double(s2)) : s2;
}

float ladderCutoff(float cutoffBase, double modulationSum) {
    float cutoff = roundToFloat(double(cutoffBase) + modulationSum);
    // The floor comes before the offset, so the result is never below 0.55: a sum of -0.2 gives
    // 0.55 and 0.5 gives 1.05.
    if (cutoff < 0.0f) cutoff = 0.0f;
    cutoff = roundToFloat(double(cutoff) + double(kLadderCutoffOffset));
    if (cutoff > kLadderMaxCutoff) cutoff = kLadderMaxCutoff;
    return cutoff;
}

float ladderResonance(float resonanceBase, double modulationSum) {
    float resonance = roundToFloat(double(resonanceBase) + modulationSum);
    if (resonance < 0.0f) resonance = 0.0f;
    if (resonance > 1.0f) resonance = 1.0f;
    return resonance;
}

float ladderFeedback(float cutoff, float resonance) {
    const float h = roundToFloat(double(cutoff) * 0.5);
    const float q = roundToFloat(double(kLadderQOffset) - double(h));
    const double qd = double(q);
    const float scaled = roundToFloat(double(resonance) * 5.0);
    // A lower cutoff raises q and with it the feedback. At cutoff 1.05, q is 0.325 and the factor
    // about 1.206: resonance 0.3 gives about 1.81, while 1.0 gives about 6.03 and is capped.
    const float fb = roundToFloat(double(scaled) * (1.0 + 0.5 * qd * (double(kLadderQCurve) * qd * qd + 1.0 - qd)));
    return fb > kLadderMaxFeedback ? kLadderMaxFeedback : fb;
}

LadderCoefficients ladderCoefficients(float cutoff, float resonance) {
    const float h = roundToFloat(double(cutoff) * 0.5);
    const float p = roundToFloat(double(h) * double(h) * double(kLadderPoleScale));
    // This f gives each stage a gain of 1 for a constant input. Over the clamped cutoffs it is
    // negative, so subtracting f times the state keeps part of the old value.
    const float f = roundToFloat(2.0 * double(p) - 1.0);
    return {p, f, ladderFeedback(cutoff, resonance)};
}

float ladderStep(float state[5], float x, float cutoff, float resonance, bool bandPass) {
    return ladderStep(state, x, ladderCoefficients(cutoff, resonance), bandPass);
}

float ladderStep(float state[5], float x, const LadderCoefficients& k, bool bandPass) {
    const float p = k.p, f = k.f, fb = k.fb;
    const float in = roundToFloat(double(x) / 32767.0 - double(fb) * double(state[4]));
    // Each stage adds its input's new and previous values, so the old outputs are saved before
    // they are overwritten; state[0] holds the previous in until stage one has used it.
    const float t1 = state[1], t2 = state[2], t3 = state[3];
    state[1] = roundToFloat((double(in) + double(state[0])) * double(p) - double(f) * double(state[1]));
    state[2] = roundToFloat((double(state[1]) + double(t1)) * double(p) - double(f) * double(state[2]));
    state[3] = roundToFloat((double(state[2]) + double(t2)) * double(p) - double(f) * double(state[3]));
    state[4] = roundToFloat((double(state[3]) + double(t3)) * double(p) - double(f) * double(state[4]));
    state[0] = in;
    if (bandPass) return roundToFloat((double(state[3]) - double(state[4])) * 3.0 * 32767.0);
    return roundToFloat(double(state[4]) * 32767.0);
}

}  // namespace zumq
