/*
 * Instantiates the shared xsimd kernel for AVX2 with FMA, four frames a step.
 */
#include "sample_kernel.h"
#include "xsimd_kernel.h"
namespace kernels {
void xsimdAvx2(const int16_t* d, uint64_t p, uint64_t s, float l, float g, float* o, int n) { xsimdKernel<xsimd::fma3<xsimd::avx2>>(d, p, s, l, g, o, n); }
}  // namespace kernels
