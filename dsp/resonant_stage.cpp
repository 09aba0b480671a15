#include "dsp/resonant_stage.h"

#include "base/numeric.h"

namespace zumq {

float lowPassDirect(ResonantStage& state, float in, float f, float q) {
    const float g = roundToFloat(1.0 - double(f));
    const float fb = roundToFloat((1.0 / double(g) + 1.0) * double(q));
    state.s1 = roundToFloat(double(f) * (double(in) + double(fb) * (double(state.s1) - double(state.s2))) +
                            double(g) * double(state.s1));
    state.s2 = roundToFloat(double(f) * double(state.s1) + double(g) * double(state.s2));
    return state.s2;
}

float lowPass(ResonantStage& state, float in, float cut, float q) {
    const float f = roundToFloat(double(cut) * 0.0078125);  // cut / 128
    return lowPassDirect(state, in, f, q);
}

float highPass(ResonantStage& state, float in, float cut, float q) {
    const float y = lowPass(state, in, cut, q);
    return roundToFloat(double(in) - double(y));
}

}  // namespace zumq
