#pragma once
// The sample part's inner kernel over a stretch of frames of one mono voice, in every form compared:
// out[f] = float(interpolate4(taps around p_f) * level * gain), p_f = position + f * step. The caller
// guarantees that every frame's four taps lie inside the data with no end or loop rule moving one,
// so that the taps are p - 1 .. p + 2; frames is a multiple of 8.

#include <cstdint>

namespace kernels {

using SampleKernel = void (*)(const int16_t* data, uint64_t position, uint64_t step, float level, float gain,
                              float* out, int frames);

void referenceScalar(const int16_t*, uint64_t, uint64_t, float, float, float*, int);  // the rule, one rounding at a time
void todayEngine(const int16_t*, uint64_t, uint64_t, float, float, float*, int);      // the engine's current code
void intrinsicsSse2(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void intrinsicsAvx2(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void intrinsicsAvx2NoGather(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void intrinsicsAvx512(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void xsimdSse2(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void xsimdAvx2(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
void xsimdAvx512(const int16_t*, uint64_t, uint64_t, float, float, float*, int);
// Highway, dispatched at run time to the best target allowed by hwy::SetSupportedTargetsForTest.
void highwayDispatched(const int16_t*, uint64_t, uint64_t, float, float, float*, int);

}  // namespace kernels
