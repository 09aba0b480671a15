/*
 * Steps an index through one sine cycle and scales the value found there by depth; index and frame
 * count belong to the caller.
 */
#include "synth/lfo.h"

#include "engine/numeric.h"

namespace zumq {

void advanceLfoPhase(int32_t& index, int32_t& stepCount, int32_t stepFrames) {
    if (stepCount <= stepFrames) return;
    index += 1;
    stepCount = 0;
    if (index > kLfoDegrees - 1) index = 0;
}

float lfoOutput(const float degreeSine[kLfoDegrees], int32_t index, float depth) {
    return roundToFloat(double(degreeSine[index]) * double(depth));
}

}  // namespace zumq
