#pragma once
// The synth voice's soft clipper: a rational curve on the sample scaled to +-1, set by the
// preset's drive k; exactly k = 1.0 leaves the signal untouched.

namespace zumq {

// x = float(v / 32767); y = float(x (|x| + k) / (|x| (k - 1) + x^2 + 1)), numerator and
// denominator in double; result float(y * 32767). k = 0 gives x|x| / (x^2 - |x| + 1); for large k
// the curve approaches +-1. A zero denominator (possible only for k < 0) gives 0.
float softClip(float v, float drive);

// The clipper's input scale, and x = float(v / 32767) with the division in double as softClip
// takes it: the same bits as the single-precision quotient v / kClipperScale, since a quotient of
// two single-precision values rounded to double and then to single precision is the
// single-precision quotient (double carries more than 2 × 24 + 2 bits; equal for every one of
// the 2^32 values of v, NaNs included). The lanes divide in single precision.
constexpr float kClipperScale = 32767.0f;
inline float clipperInput(float v) { return static_cast<float>(double(v) / double(kClipperScale)); }

}  // namespace zumq
