#pragma once
// The sample part over a stretch of frames of one voice: the four-point interpolation and the
// scaling of every frame, in SIMD lanes across the frames, with the instruction set chosen at run
// time. Bit for bit sampleFrame, frame after frame.

#include <cstdint>

#include "base/fixed32.h"
#include "base/interpolator.h"

namespace zumq {

// What the frames of a run share: the data of each channel (right nullptr for one channel), the
// first position, the step, and the level and slot gain.
struct SampleRun {
    const int16_t* left;
    const int16_t* right;
    Fixed32 position;
    Fixed32 step;
    float level;
    float gain;
};

// The frame reference: the sample part of one frame at p, whose four taps p - 1 .. p + 2 are
// consecutive and inside the data.
inline float sampleFrame(const int16_t* data, Fixed32 p, float level, float gain) {
    const uint32_t i = integerPart(p);
    const float y = interpolate4(float(data[i - 1]), float(data[i]), float(data[i + 1]), float(data[i + 2]),
                                 fractionPart(p));
    return scaleSample(y, level, gain);
}

// left[j] (and right[j] where run.right is not nullptr; else right is not touched) =
// sampleFrame(data, run.position + j * run.step, run.level, run.gain) for j < frames. The caller
// guarantees that no end or loop rule moves a tap of any of these frames, so that the four taps
// are consecutive and inside the data.
void interpolateRun(const SampleRun& run, float* left, float* right, int frames);

// Restricts the run kernels to one instruction set: "scalar" (the frame references, which every
// x86-64 machine runs), "ssse3", "sse4", "avx2" or "avx512"; an empty name or nullptr allows the
// best the machine has. Returns false for an unknown name or one the machine lacks.
bool selectSimdPath(const char* name);
// The same for the name in the environment variable ZUMQ_SIMD, so that tests and the bench can run
// every path on one machine; says what is wrong on standard error, under program's name.
bool selectSimdPathFromEnvironment(const char* program);
// The instruction set the kernels run on now.
const char* simdPathName();

}  // namespace zumq
