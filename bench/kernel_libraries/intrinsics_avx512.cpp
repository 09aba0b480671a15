// Hand intrinsics, AVX-512 F/DQ/BW: eight frames a step (compiled; this machine cannot run it).
#include <immintrin.h>

#include "coefficients.h"
#include "sample_kernel.h"

namespace kernels {

namespace {
// Rounds each lane to single precision and returns it as double, for the steps where the scalar
// rule rounds to float.
inline __m512d roundF(__m512d x) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(x)); }
}  // namespace

// Handles eight frames a pass with the tap pairing of the AVX2 form, widened to 512 bits. Each
// pass stores eight floats, so frames has to be a multiple of eight.
void intrinsicsAvx512(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    const __m512d levelV = _mm512_set1_pd(double(level)), gainV = _mm512_set1_pd(double(gain));
    // Lane k starts at p + k * step. The 64-bit low multiply is the instruction that needs AVX-512
    // DQ.
    __m512i pos = _mm512_add_epi64(_mm512_set1_epi64(int64_t(p)),
                                   _mm512_mullo_epi64(_mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7), _mm512_set1_epi64(int64_t(step))));
    const __m512i inc = _mm512_set1_epi64(int64_t(8 * step));
    // Collects the even 32-bit elements in the lower half and the odd ones in the upper, so each
    // half converts to eight doubles in frame order.
    const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    for (int f = 0; f < frames; f += 8) {
        const __m512i offsets = _mm512_sub_epi64(_mm512_slli_epi64(_mm512_srli_epi64(pos, 32), 1), _mm512_set1_epi64(2));
        // This gather takes the offsets before the base pointer, the reverse of the AVX2
        // intrinsic.
        const __m512i w = _mm512_i64gather_epi64(offsets, (const long long*)d, 1);
        const __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(w, 16), 16);
        const __m512i b = _mm512_shuffle_epi32(_mm512_srai_epi32(w, 16), _MM_PERM_CDAB);
        const __m512i e = _mm512_permutexvar_epi32(evens, _mm512_add_epi32(a, b));
        const __m512i o = _mm512_permutexvar_epi32(evens, _mm512_sub_epi32(b, a));
        const __m512d even2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(e));
        const __m512d even1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(e, 1));
        const __m512d odd2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(o));
        const __m512d negOdd1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(o, 1));
        // AVX-512 converts unsigned 32-bit integers directly, so the sign-bit flip and the added
        // 2^31 of the AVX2 form are not needed.
        const __m512d fraction = _mm512_cvtepu32_pd(_mm512_castsi512_si256(_mm512_permutexvar_epi32(evens, pos)));
        __m512d z = roundF(_mm512_mul_pd(fraction, _mm512_set1_pd(k::kFractionScale)));
        z = roundF(_mm512_sub_pd(z, _mm512_set1_pd(0.5)));
        const __m512d c3 = roundF(_mm512_fmadd_pd(odd2, _mm512_set1_pd(k::kC3Outer), _mm512_mul_pd(negOdd1, _mm512_set1_pd(k::kC3Inner))));
        const __m512d c2 = roundF(_mm512_fmsub_pd(even2, _mm512_set1_pd(k::kC2Outer), _mm512_mul_pd(even1, _mm512_set1_pd(k::kC2Inner))));
        const __m512d c1 = roundF(_mm512_fmsub_pd(odd2, _mm512_set1_pd(k::kC1Outer), _mm512_mul_pd(negOdd1, _mm512_set1_pd(k::kC1Inner))));
        const __m512d c0 = roundF(_mm512_fmadd_pd(even2, _mm512_set1_pd(k::kC0Outer), _mm512_mul_pd(even1, _mm512_set1_pd(k::kC0Inner))));
        __m512d t = _mm512_fmadd_pd(c3, z, c2);
        // From here the product is no longer exact, so multiply and add stay separate to keep both
        // roundings.
        t = _mm512_add_pd(_mm512_mul_pd(t, z), c1);
        t = _mm512_add_pd(_mm512_mul_pd(t, z), c0);
        const __m512d y = roundF(t);
        // Level and gain are applied in double and in this order, with a single rounding to float
        // at the store.
        _mm256_storeu_ps(out + f, _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_mul_pd(y, levelV), gainV)));
        pos = _mm512_add_epi64(pos, inc);
    }
}

}  // namespace kernels
