// Hand intrinsics, AVX2 + FMA: four frames a step. A fused multiply-add is used only where its
// product is exact in double (two factors of at most 24 significant bits), so it rounds as the
// unfused pair does.
#include <immintrin.h>

#include "coefficients.h"
#include "sample_kernel.h"

namespace kernels {

namespace {
// Narrows each lane to float and widens it again, so a double carries a value already rounded to
// single precision. Every step that the scalar rule rounds to float has to pass through here, or
// the low bits of the result drift.
inline __m256d roundF(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

// w: per 64-bit lane the four taps [ym1 y0 y1 y2]; pos: the frames' positions.
inline void interpolateScale(__m256i w, __m256i pos, __m256d levelV, __m256d gainV, float* out) {
    // The left shift drops the upper tap of each 32-bit pair, and the arithmetic right shift
    // brings the lower one back with its sign.
    const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);        // ym1, y1
    // The swap puts y2 over ym1 and y0 over y1, so one add and one subtract form all four pair
    // terms. Taps 1, 2, 3, 5 give a = 1, 3 and b = 5, 2, hence sums 6, 5 and differences 4, -1.
    const __m256i b = _mm256_shuffle_epi32(_mm256_srai_epi32(w, 16), 0xB1);   // y2, y0
    const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i e = _mm256_permutevar8x32_epi32(_mm256_add_epi32(a, b), evens);  // even2 x4 | even1 x4
    const __m256i o = _mm256_permutevar8x32_epi32(_mm256_sub_epi32(b, a), evens);  // odd2 x4 | -odd1 x4
    const __m256d even2 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(e));
    const __m256d even1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(e, 1));
    const __m256d odd2 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(o));
    const __m256d negOdd1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(o, 1));
    const __m128i frac = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(pos, evens));
    // The conversion reads its input as signed. Flipping the top bit lowers the unsigned fraction
    // by 2^31, and the addition puts that back: 0xC0000000 becomes 1073741824, then 3221225472.
    const __m256d fraction = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(frac, _mm_set1_epi32(INT32_MIN))),
                                           _mm256_set1_pd(kTwo31));
    __m256d z = roundF(_mm256_mul_pd(fraction, _mm256_set1_pd(k::kFractionScale)));
    z = roundF(_mm256_sub_pd(z, _mm256_set1_pd(0.5)));
    const __m256d c3 = roundF(_mm256_fmadd_pd(odd2, _mm256_set1_pd(k::kC3Outer), _mm256_mul_pd(negOdd1, _mm256_set1_pd(k::kC3Inner))));
    const __m256d c2 = roundF(_mm256_fmsub_pd(even2, _mm256_set1_pd(k::kC2Outer), _mm256_mul_pd(even1, _mm256_set1_pd(k::kC2Inner))));
    const __m256d c1 = roundF(_mm256_fmsub_pd(odd2, _mm256_set1_pd(k::kC1Outer), _mm256_mul_pd(negOdd1, _mm256_set1_pd(k::kC1Inner))));
    const __m256d c0 = roundF(_mm256_fmadd_pd(even2, _mm256_set1_pd(k::kC0Outer), _mm256_mul_pd(even1, _mm256_set1_pd(k::kC0Inner))));
    __m256d t = _mm256_fmadd_pd(c3, z, c2);  // c3 z is exact
    // Here t can fill all 53 bits, so t z is not exact. Fusing this step or the next would skip a
    // rounding and could change the result.
    t = _mm256_add_pd(_mm256_mul_pd(t, z), c1);
    t = _mm256_add_pd(_mm256_mul_pd(t, z), c0);
    const __m256d y = roundF(t);
    _mm_storeu_ps(out, _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(y, levelV), gainV)));
}
}  // namespace

// The upper 32 bits of a position are the sample index and the lower 32 the fraction. Each pass
// stores four floats, so frames has to be a multiple of four.
void intrinsicsAvx2(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    const __m256d levelV = _mm256_set1_pd(double(level)), gainV = _mm256_set1_pd(double(gain));
    __m256i pos = _mm256_setr_epi64x(int64_t(p), int64_t(p + step), int64_t(p + 2 * step), int64_t(p + 3 * step));
    const __m256i inc = _mm256_set1_epi64x(int64_t(4 * step));
    for (int f = 0; f < frames; f += 4) {
        // Byte offset of the tap before the index, two bytes a sample: index 10 gives 18, where
        // d[9] starts.
        const __m256i offsets = _mm256_sub_epi64(_mm256_slli_epi64(_mm256_srli_epi64(pos, 32), 1), _mm256_set1_epi64x(2));
        // The scale is 1 because the offsets already count bytes. Each lane reads eight bytes,
        // that is four taps with ym1 lowest.
        const __m256i w = _mm256_i64gather_epi64((const long long*)d, offsets, 1);
        interpolateScale(w, pos, levelV, gainV, out + f);
        pos = _mm256_add_epi64(pos, inc);
    }
}

// Gives the same result as the gather form, but fetches the taps with four separate 64-bit loads
// and keeps the position in a general register.
void intrinsicsAvx2NoGather(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out,
                            int frames) {
    const __m256d levelV = _mm256_set1_pd(double(level)), gainV = _mm256_set1_pd(double(gain));
    for (int f = 0; f < frames; f += 4) {
        const uint64_t p0 = p, p1 = p + step, p2 = p + 2 * step, p3 = p + 3 * step;
        p += 4 * step;
        const __m128i lo = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(d + (p0 >> 32) - 1)),
                                              _mm_loadl_epi64((const __m128i*)(d + (p1 >> 32) - 1)));
        const __m128i hi = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(d + (p2 >> 32) - 1)),
                                              _mm_loadl_epi64((const __m128i*)(d + (p3 >> 32) - 1)));
        // The first two frames go in the lower half and the last two in the upper, the same lane
        // order as pos below; otherwise taps would meet another frame's fraction.
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        const __m256i pos = _mm256_setr_epi64x(int64_t(p0), int64_t(p1), int64_t(p2), int64_t(p3));
        interpolateScale(w, pos, levelV, gainV, out + f);
    }
}

}  // namespace kernels
