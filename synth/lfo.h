#pragma once
// The phase of a synth voice's sine LFO: an index into the 360-entry degree sine table that moves
// one degree every stepFrames + 1 frames, so a cycle lasts 360 * (stepFrames + 1) frames.

#include <cstdint>

namespace zumq {

constexpr int32_t kLfoDegrees = 360;

// Counts one frame (the caller has already added it to stepCount) and moves on by one degree
// once more than stepFrames frames have been counted; degree 359 is followed by 0.
void advanceLfoPhase(int32_t& index, int32_t& stepCount, int32_t stepFrames);
// float(degreeSine[index] * depth).
float lfoOutput(const float degreeSine[kLfoDegrees], int32_t index, float depth);

}  // namespace zumq
