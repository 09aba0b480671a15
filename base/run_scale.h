#pragma once
// Two multiplications of every frame of a run, in SIMD lanes across the frames, with the
// instruction set chosen at run time as for the sample run (base/sample_run.h). Every lane does
// what the frame-at-a-time code does, so the bits are the same.

namespace zumq {

// out[f] = float(double(second) * double(float(double(x[f]) * double(first)))) for f < frames.
// Returns whether every out[f] is finite. Of two NaN factors either may be kept, as in the
// frame-at-a-time code, whose compiler may put either first.
bool scaleRunTwice(const float* x, float first, float second, float* out, int frames);

}  // namespace zumq
