/*
 * Works in double but rounds to single precision twice, at the quotient and at the rescaled
 * result.
 */
#include "synth/soft_clipper.h"

#include "base/numeric.h"

namespace zumq {

float softClip(float v, float drive) {
    if (drive == 1.0f) return v;
    const float x = clipperInput(v);
    const double magnitude = double(fabsF(x));
    // Full scale maps to itself: x = 1 with drive 3 gives 4 / 4.
    const double numerator = double(x) * (magnitude + double(drive));
    const double denominator = magnitude * (double(drive) - 1.0) + double(x) * double(x) + 1.0;
    const float y = denominator == 0.0 ? 0.0f : roundToFloat(numerator / denominator);
    return roundToFloat(double(y) * 32767.0);
}

}  // namespace zumq
