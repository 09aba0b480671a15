#pragma once
// The synth voice's filters: a one-pole pair (low-pass or high-pass) and a four-stage ladder
// (low-pass or band-pass). Coefficients are worked out once per frame from the modulated cutoff
// and resonance; the right channel reuses the left channel's.

#include <cstdint>

namespace zumq {

// One-pole pair. cutoff = float(base + modulationSum) held to 0.05..0.9, resonance likewise to
// 0.05..0.98; keep = float(1 - cutoff); feedback = float((1 / keep + 1) * resonance).
// At the limits (0.9, 0.98) keep is about 0.1 and feedback about 10.78.
float onePoleCutoff(float cutoffBase, double modulationSum);
float onePoleResonance(float resonanceBase, double modulationSum);
float onePoleKeep(float cutoff);
float onePoleFeedback(float keep, float resonance);
// state = {s1, s2}; returns s2 (low-pass) or float(x - s2) (high-pass).
float onePolePairStep(float state[2], float x, float cutoff, float keep, float feedback, bool highPass);

// Ladder. cutoff = float(base + modulationSum), 0 if negative, then float(cutoff + 0.55) held to at
// most 1.55; resonance = float(base + modulationSum) held to 0..1.
float ladderCutoff(float cutoffBase, double modulationSum);
float ladderResonance(float resonanceBase, double modulationSum);
// Feedback of the fourth stage into the input, never above 2.42 whatever the resonance.
float ladderFeedback(float cutoff, float resonance);
// The per-frame coefficients: h = float(cutoff * 0.5), p = float(h * h * 0.45), f = float(2p - 1)
// and the feedback; a function of cutoff and resonance alone.
struct LadderCoefficients {
    float p = 0.0f;
    float f = 0.0f;
    float fb = 0.0f;
};
LadderCoefficients ladderCoefficients(float cutoff, float resonance);
// state = {b0..b4}; x in 16-bit scale; returns float(b4 * 32767) (low-pass) or
// float((b3 - b4) * 3 * 32767) (band-pass).
float ladderStep(float state[5], float x, const LadderCoefficients& k, bool bandPass);
float ladderStep(float state[5], float x, float cutoff, float resonance, bool bandPass);

}  // namespace zumq
