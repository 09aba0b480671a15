#pragma once
// The sample part over a stretch of frames of one voice: the four-point interpolation and the
// scaling of every frame, in SIMD lanes across the frames, with the instruction set chosen at run
// time. Bit for bit the frame-at-a-time fetchSample.

#include <cstdint>

#include "base/fixed32.h"

namespace zumq {

// out[j] = float(interpolate4(data at p_j - 1 .. p_j + 2, fraction of p_j) * level * gain) with
// p_j = position + j * step, for j < frames. The caller guarantees that no end or loop rule moves
// a tap of any of these frames, so that the four taps are consecutive and inside the data.
void interpolateRun(const int16_t* data, Fixed32 position, Fixed32 step, float level, float gain, float* out,
                    int frames);

// The same for both channels of a stereo sample, which share the positions.
void interpolateRunStereo(const int16_t* left, const int16_t* right, Fixed32 position, Fixed32 step, float level,
                          float gain, float* outLeft, float* outRight, int frames);

// Restricts the run kernels to one instruction set: "scalar" (the frame-at-a-time code, which
// every x86-64 machine runs), "ssse3", "sse4", "avx2" or "avx512"; an empty name or nullptr
// allows the best the machine has. Returns false for an unknown name or one the machine lacks.
bool selectSimdPath(const char* name);
// The same for the name in the environment variable ZUMQ_SIMD, so that tests and the bench can run
// every path on one machine; says what is wrong on standard error, under program's name.
bool selectSimdPathFromEnvironment(const char* program);
// The instruction set the kernels run on now.
const char* simdPathName();

}  // namespace zumq
