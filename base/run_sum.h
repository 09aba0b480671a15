#pragma once
// The sums of a track's voices and of the tracks into the buses over a run of frames, in SIMD
// lanes across the frames, with the instruction set chosen at run time as for the sample run
// (base/sample_run.h). Bit for bit the frame references below, frame after frame.

#include "base/numeric.h"

namespace zumq {

// The frame references: sum + x, and sum + x * scale (a send into a bus), rounded once.
inline float addedFrame(float sum, float x) { return roundToFloat(double(sum) + double(x)); }
inline float scaledAddedFrame(float sum, float x, float scale) {
    return roundToFloat(double(sum) + double(x) * double(scale));
}

// sum[f] = addedFrame(sum[f], x[f]) for f < frames.
void addRunInto(float* sum, const float* x, int frames);
// sum[f] = scaledAddedFrame(sum[f], x[f], scale) for f < frames.
void addScaledRunInto(float* sum, const float* x, float scale, int frames);

}  // namespace zumq
