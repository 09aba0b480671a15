/*
 * Computes the sample kernel one frame at a time in two ways, with the taps indexed straight from
 * the position or through the engine's own tap and step helpers, both ending in the same
 * interpolation and rounding.
 */
#include "base/numeric.h"
#include "base/interpolator.h"
#include "sample_kernel.h"

namespace kernels {

using namespace zumq;

void referenceScalar(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    for (int f = 0; f < frames; ++f, p += step) {
        // Position 0x1'80000000 gives i = 1, so taps d[0] to d[3], and the fraction 0x80000000,
        // one half.
        const uint32_t i = uint32_t(p >> 32);
        const float y = interpolate4(float(d[i - 1]), float(d[i]), float(d[i + 1]), float(d[i + 2]), uint32_t(p));
        out[f] = roundToFloat(double(y) * double(level) * double(gain));
    }
}

// As voice_render.cpp does it today for a frame in the middle of a sample: taps, fetch, step.
void todayEngine(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    for (int f = 0; f < frames; ++f) {
        int32_t taps[4];
        computeTaps(integerPart(p), taps, 1, 1u << 30, 1u << 30, 0);
        // The tap before the position comes last, in taps[3].
        const float y = interpolate4(float(d[uint32_t(taps[3])]), float(d[uint32_t(taps[0])]),
                                     float(d[uint32_t(taps[1])]), float(d[uint32_t(taps[2])]), fractionPart(p));
        out[f] = roundToFloat(double(y) * double(level) * double(gain));
        p = advance(p, step);
    }
}

}  // namespace kernels
