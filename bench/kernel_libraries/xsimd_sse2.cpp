/*
 * Instantiates the shared xsimd kernel for SSE2, two frames a step.
 */
#include "sample_kernel.h"
#include "xsimd_kernel.h"
namespace kernels {
void xsimdSse2(const int16_t* d, uint64_t p, uint64_t s, float l, float g, float* o, int n) { xsimdKernel<xsimd::sse2>(d, p, s, l, g, o, n); }
}  // namespace kernels
