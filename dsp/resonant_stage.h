#pragma once
// ResonantStage: one resonant two-pole low-/high-pass filter section (two states), shared by the
// track filters, the modulated delay's tone filter and the reverb's tone filter.

#include "base/numeric.h"

namespace zumq {

struct ResonantStage {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// What a step takes from f and q: the same for every frame with the same f and q, so that a run
// over a steady cutoff works them out once.
struct ResonantCoefficients {
    float f;
    float g;   // 1 - f
    float fb;  // (1 / g + 1) q
};

inline ResonantCoefficients resonantCoefficients(float f, float q) {
    const float g = roundToFloat(1.0 - double(f));
    return {f, g, roundToFloat((1.0 / double(g) + 1.0) * double(q))};
}

// f = cut / 128 on the 0..127 cutoff scale.
inline ResonantCoefficients cutoffCoefficients(float cut, float q) {
    return resonantCoefficients(roundToFloat(double(cut) * 0.0078125), q);
}

inline float resonantStep(ResonantStage& state, float in, const ResonantCoefficients& c) {
    state.s1 = roundToFloat(double(c.f) * (double(in) + double(c.fb) * (double(state.s1) - double(state.s2))) +
                            double(c.g) * double(state.s1));
    state.s2 = roundToFloat(double(c.f) * double(state.s1) + double(c.g) * double(state.s2));
    return state.s2;
}

// The high-pass is the input less the low-pass.
inline float resonantHighPassStep(ResonantStage& state, float in, const ResonantCoefficients& c) {
    const float y = resonantStep(state, in, c);
    return roundToFloat(double(in) - double(y));
}

// f = cut / 128 on the 0..127 cutoff scale, q the feedback amount.
float lowPass(ResonantStage& state, float in, float cut, float q);
float highPass(ResonantStage& state, float in, float cut, float q);
// The same step with f given directly (the reverb's tone filter).
float lowPassDirect(ResonantStage& state, float in, float f, float q);

}  // namespace zumq
