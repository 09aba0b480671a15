#pragma once
// The sum of a track's voices over a run of frames, in SIMD lanes across the frames, with the
// instruction set chosen at run time as for the sample run (base/sample_run.h). Every lane does
// what the frame-at-a-time sum does, so the bits are the same.

namespace zumq {

// sum[f] = float(double(sum[f]) + double(x[f])) for f < frames.
void addRunInto(float* sum, const float* x, int frames);

}  // namespace zumq
