#pragma once
// The sums of a track's voices and of the tracks into the buses over a run of frames, in SIMD lanes across the frames, with the
// instruction set chosen at run time as for the sample run (base/sample_run.h). Every lane does
// what the frame-at-a-time sum does, so the bits are the same.

namespace zumq {

// sum[f] = float(double(sum[f]) + double(x[f])) for f < frames.
void addRunInto(float* sum, const float* x, int frames);
// sum[f] = float(double(sum[f]) + double(x[f]) * double(scale)) for f < frames: a send into a bus.
void addScaledRunInto(float* sum, const float* x, float scale, int frames);

}  // namespace zumq
