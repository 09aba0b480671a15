#pragma once
// The phase of a synth voice's sine LFO: an index into the 360-entry degree sine table that moves
// one degree every stepFrames + 1 frames, so a cycle lasts 360 * (stepFrames + 1) frames.

#include <cstdint>

#include "base/numeric.h"

namespace zumq {

constexpr int32_t kLfoDegrees = 360;

// Moves on by one degree once more than stepFrames frames have been counted (the caller adds each
// frame to stepCount); degree 359 is followed by 0.
inline void advanceLfoPhase(int32_t& index, int32_t& stepCount, int32_t stepFrames) {
    if (stepCount <= stepFrames) return;
    index += 1;
    stepCount = 0;
    if (index > kLfoDegrees - 1) index = 0;
}

// float(degreeSine[index] * depth).
inline float lfoOutput(const float degreeSine[kLfoDegrees], int32_t index, float depth) {
    return roundToFloat(double(degreeSine[index]) * double(depth));
}

}  // namespace zumq
