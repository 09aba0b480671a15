/*
 * Instantiates the shared xsimd kernel for AVX-512 BW, eight frames a step.
 */
#include "sample_kernel.h"
#include "xsimd_kernel.h"
namespace kernels {
void xsimdAvx512(const int16_t* d, uint64_t p, uint64_t s, float l, float g, float* o, int n) { xsimdKernel<xsimd::avx512bw>(d, p, s, l, g, o, n); }
}  // namespace kernels
