#pragma once
// Two multiplications of every frame of a run, in SIMD lanes across the frames, with the
// instruction set chosen at run time as for the sample run (base/sample_run.h). Bit for bit the
// frame reference below, frame after frame.

#include "base/numeric.h"

namespace zumq {

// The frame reference: float(double(second) * double(float(double(x) * double(first)))).
inline float scaledTwiceFrame(float x, float first, float second) {
    return roundToFloat(double(second) * double(roundToFloat(double(x) * double(first))));
}

// out[f] = scaledTwiceFrame(x[f], first, second) for f < frames. Returns whether every out[f] is
// finite. Of two NaN factors either may be kept, as in the frame reference, whose compiler may put
// either first.
bool scaleRunTwice(const float* x, float first, float second, float* out, int frames);

}  // namespace zumq
