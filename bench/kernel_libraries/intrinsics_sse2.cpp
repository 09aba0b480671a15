// Hand intrinsics, SSE2: two frames a step, one per double lane.
#include <emmintrin.h>

#include "coefficients.h"
#include "sample_kernel.h"

namespace kernels {

namespace {
inline __m128d roundF(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
}  // namespace

void intrinsicsSse2(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    const __m128d levelV = _mm_set1_pd(double(level)), gainV = _mm_set1_pd(double(gain));
    for (int f = 0; f < frames; f += 2) {
        const uint64_t p0 = p, p1 = p + step;
        p += 2 * step;
        // Both frames' four taps: [ym1 y0 y1 y2] in each 64-bit half.
        const __m128i w = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(d + (p0 >> 32) - 1)),
                                             _mm_loadl_epi64((const __m128i*)(d + (p1 >> 32) - 1)));
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);          // ym1, y1
        const __m128i b = _mm_shuffle_epi32(_mm_srai_epi32(w, 16), 0xB1);     // y2, y0
        // The pair sums are sums of two 16-bit integers: exact, so their rounding to float changes nothing.
        const __m128i e = _mm_shuffle_epi32(_mm_add_epi32(a, b), 0xD8);       // even2 x2, even1 x2
        const __m128i o = _mm_shuffle_epi32(_mm_sub_epi32(b, a), 0xD8);       // odd2 x2, -odd1 x2
        const __m128d even2 = _mm_cvtepi32_pd(e), even1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(e, e));
        const __m128d odd2 = _mm_cvtepi32_pd(o), negOdd1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(o, o));
        const __m128d fraction = _mm_set_pd(double(uint32_t(p1)), double(uint32_t(p0)));
        __m128d z = roundF(_mm_mul_pd(fraction, _mm_set1_pd(k::kFractionScale)));
        z = roundF(_mm_sub_pd(z, _mm_set1_pd(0.5)));
        const __m128d c3 = roundF(_mm_add_pd(_mm_mul_pd(odd2, _mm_set1_pd(k::kC3Outer)),
                                             _mm_mul_pd(negOdd1, _mm_set1_pd(k::kC3Inner))));
        const __m128d c2 = roundF(_mm_sub_pd(_mm_mul_pd(even2, _mm_set1_pd(k::kC2Outer)),
                                             _mm_mul_pd(even1, _mm_set1_pd(k::kC2Inner))));
        const __m128d c1 = roundF(_mm_sub_pd(_mm_mul_pd(odd2, _mm_set1_pd(k::kC1Outer)),
                                             _mm_mul_pd(negOdd1, _mm_set1_pd(k::kC1Inner))));
        const __m128d c0 = roundF(_mm_add_pd(_mm_mul_pd(even2, _mm_set1_pd(k::kC0Outer)),
                                             _mm_mul_pd(even1, _mm_set1_pd(k::kC0Inner))));
        __m128d t = _mm_add_pd(_mm_mul_pd(c3, z), c2);
        t = _mm_add_pd(_mm_mul_pd(t, z), c1);
        t = _mm_add_pd(_mm_mul_pd(t, z), c0);
        const __m128d y = roundF(t);
        _mm_storel_pi((__m64*)(out + f), _mm_cvtpd_ps(_mm_mul_pd(_mm_mul_pd(y, levelV), gainV)));
    }
}

}  // namespace kernels
