/*
 * Each call works out its coefficients afresh, then advances the caller's filter state by one
 * sample.
 */
#include "dsp/resonant_stage.h"

namespace zumq {

float lowPassDirect(ResonantStage& state, float in, float f, float q) {
    return resonantStep(state, in, resonantCoefficients(f, q));
}

// A cut of 64 gives f = 0.5, g = 0.5 and fb = 3q.
float lowPass(ResonantStage& state, float in, float cut, float q) {
    return resonantStep(state, in, cutoffCoefficients(cut, q));
}

float highPass(ResonantStage& state, float in, float cut, float q) {
    return resonantHighPassStep(state, in, cutoffCoefficients(cut, q));
}

}  // namespace zumq
