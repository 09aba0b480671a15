/*
 * Renders frames through one template whose arithmetic is the same for each instruction set.
 * xsimdKernel holds the lanes' positions in a batch; on each pass Escapes<A>::taps turns them into
 * tap sums, differences and fractions, the template evaluates a cubic in z, and Escapes<A>::store
 * writes the floats. The AVX2 and AVX-512 specialisations exist only when the compiler targets
 * those sets, so a source file that instantiates one has to be built with the matching flags.
 */
#pragma once
// xsimd 8.1: the arithmetic in xsimd batches. xsimd 8.1 has no conversion between batches of
// different lane counts (double to float and back, int32 to double), no gather at 16-bit offsets
// and no cross-lane compaction, so those steps (the rounding to single precision is 12 of the
// kernel's ~45 operations) fall back to the architecture's intrinsics, written once per ISA.
#include <immintrin.h>

#include <xsimd/xsimd.hpp>

#include "coefficients.h"

namespace kernels {

// Declared without a body, so using the kernel with an architecture that has no specialisation
// stops at compile time.
template <class A>
struct Escapes;

template <>
struct Escapes<xsimd::sse2> {
    using D = xsimd::batch<double, xsimd::sse2>;
    // Batches convert to and from the raw register implicitly, which lets the intrinsics take and
    // return D.
    static D roundF(D x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
    // even2, even1, odd2, -odd1, fraction for the lanes' positions
    using U = xsimd::batch<uint64_t, xsimd::sse2>;
    // Fills the five outputs for two frames. With taps ym1, y0, y1, y2 they are even2 = ym1 + y2,
    // even1 = y0 + y1, odd2 = y2 - ym1 and negOdd1 = y0 - y1.
    static void taps(const int16_t* d, U pv, D& even2, D& even1, D& odd2, D& negOdd1, D& fraction) {
        // The positions move to general registers because each one serves as an address for its
        // own load.
        const uint64_t p[2] = {uint64_t(_mm_cvtsi128_si64(pv)), uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(pv, pv)))};
        const __m128i w = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)(d + (p[0] >> 32) - 1)),
                                             _mm_loadl_epi64((const __m128i*)(d + (p[1] >> 32) - 1)));
        const __m128i a = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
        const __m128i b = _mm_shuffle_epi32(_mm_srai_epi32(w, 16), 0xB1);
        // 0xD8 reorders the elements to 0, 2, 1, 3, so both even2 values sit in the lower half,
        // where the conversion to double reads them.
        const __m128i e = _mm_shuffle_epi32(_mm_add_epi32(a, b), 0xD8);
        const __m128i o = _mm_shuffle_epi32(_mm_sub_epi32(b, a), 0xD8);
        even2 = _mm_cvtepi32_pd(e);
        even1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(e, e));
        odd2 = _mm_cvtepi32_pd(o);
        negOdd1 = _mm_cvtepi32_pd(_mm_unpackhi_epi64(o, o));
        // The cast to uint32_t keeps only the fraction bits. _mm_set_pd takes the upper lane
        // first, hence p[1] before p[0].
        fraction = _mm_set_pd(double(uint32_t(p[1])), double(uint32_t(p[0])));
    }
    // Writes exactly two floats, the lower half of the converted register.
    static void store(float* out, D x) { _mm_storel_pi((__m64*)out, _mm_cvtpd_ps(x)); }
};

#if defined(__AVX2__)
// The fma3 tag makes xsimd::fma and xsimd::fms compile to fused instructions.
template <>
struct Escapes<xsimd::fma3<xsimd::avx2>> {
    using D = xsimd::batch<double, xsimd::fma3<xsimd::avx2>>;
    static D roundF(D x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
    using U = xsimd::batch<uint64_t, xsimd::fma3<xsimd::avx2>>;
    static void taps(const int16_t* d, U pv, D& even2, D& even1, D& odd2, D& negOdd1, D& fraction) {
        const __m256i pos = pv;
        // The shifts on unsigned lanes bring in zeros, so a large index does not turn negative.
        // The result is in bytes and points at the tap before the index.
        const __m256i offsets = ((pv >> 32) << 1) - U(uint64_t(2));
        const __m256i w = _mm256_i64gather_epi64((const long long*)d, offsets, 1);
        const __m256i a = _mm256_srai_epi32(_mm256_slli_epi32(w, 16), 16);
        const __m256i b = _mm256_shuffle_epi32(_mm256_srai_epi32(w, 16), 0xB1);
        // The shuffle above works only inside 128-bit halves; this permutation crosses them to
        // gather each term's four values together.
        const __m256i evens = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m256i e = _mm256_permutevar8x32_epi32(_mm256_add_epi32(a, b), evens);
        const __m256i o = _mm256_permutevar8x32_epi32(_mm256_sub_epi32(b, a), evens);
        even2 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(e));
        even1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(e, 1));
        odd2 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(o));
        negOdd1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(o, 1));
        const __m128i frac = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(pos, evens));
        // Signed conversion of the fraction with its top bit flipped; the addition then restores
        // the 2^31 that the flip took away.
        fraction = _mm256_add_pd(_mm256_cvtepi32_pd(_mm_xor_si128(frac, _mm_set1_epi32(INT32_MIN))), _mm256_set1_pd(kTwo31));
    }
    static void store(float* out, D x) { _mm_storeu_ps(out, _mm256_cvtpd_ps(x)); }
};
#endif

#if defined(__AVX512F__)
template <>
struct Escapes<xsimd::avx512bw> {
    using D = xsimd::batch<double, xsimd::avx512bw>;
    static D roundF(D x) { return _mm512_cvtps_pd(_mm512_cvtpd_ps(x)); }
    using U = xsimd::batch<uint64_t, xsimd::avx512bw>;
    static void taps(const int16_t* d, U pv, D& even2, D& even1, D& odd2, D& negOdd1, D& fraction) {
        const __m512i pos = pv;
        const __m512i offsets = ((pv >> 32) << 1) - U(uint64_t(2));
        const __m512i w = _mm512_i64gather_epi64(offsets, (const long long*)d, 1);
        const __m512i a = _mm512_srai_epi32(_mm512_slli_epi32(w, 16), 16);
        const __m512i b = _mm512_shuffle_epi32(_mm512_srai_epi32(w, 16), _MM_PERM_CDAB);
        const __m512i evens = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        const __m512i e = _mm512_permutexvar_epi32(evens, _mm512_add_epi32(a, b));
        const __m512i o = _mm512_permutexvar_epi32(evens, _mm512_sub_epi32(b, a));
        even2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(e));
        even1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(e, 1));
        odd2 = _mm512_cvtepi32_pd(_mm512_castsi512_si256(o));
        negOdd1 = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(o, 1));
        // The permutation moves the low word of each position into the lower half, and the
        // unsigned conversion needs no correction.
        fraction = _mm512_cvtepu32_pd(_mm512_castsi512_si256(_mm512_permutexvar_epi32(evens, pos)));
    }
    static void store(float* out, D x) { _mm256_storeu_ps(out, _mm512_cvtpd_ps(x)); }
};
#endif

// Processes n frames a pass and stores n floats each time, so frames has to be a multiple of the
// lane count; a multiple of 8 suits all three specialisations.
template <class A>
void xsimdKernel(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    using E = Escapes<A>;
    using D = xsimd::batch<double, A>;
    constexpr int n = int(D::size);
    const D levelV = D(double(level)), gainV = D(double(gain));
    using U = xsimd::batch<uint64_t, A>;
    // load_aligned needs the batch's own alignment, and 64 bytes covers the widest one, AVX-512.
    alignas(64) uint64_t start[n];
    for (int k = 0; k < n; ++k) start[k] = p + uint64_t(k) * step;
    U pos = U::load_aligned(start);
    const U inc = U(uint64_t(n) * step);
    // The positions advance together with f, so lane k always stands for frame f + k.
    for (int f = 0; f < frames; f += n, pos += inc) {
        D even2, even1, odd2, negOdd1, fraction;
        E::taps(d, pos, even2, even1, odd2, negOdd1, fraction);
        D z = E::roundF(fraction * D(k::kFractionScale));
        z = E::roundF(z - D(0.5));
        // The fused product is exact in double, so a target without FMA gets the same value from a
        // separate multiply and add. negOdd1 already carries a minus sign, which decides between
        // fma and fms in these four lines.
        const D c3 = E::roundF(xsimd::fma(odd2, D(k::kC3Outer), negOdd1 * D(k::kC3Inner)));
        const D c2 = E::roundF(xsimd::fms(even2, D(k::kC2Outer), even1 * D(k::kC2Inner)));
        const D c1 = E::roundF(xsimd::fms(odd2, D(k::kC1Outer), negOdd1 * D(k::kC1Inner)));
        const D c0 = E::roundF(xsimd::fma(even2, D(k::kC0Outer), even1 * D(k::kC0Inner)));
        D t = xsimd::fma(c3, z, c2);
        // t z is not exact, so these steps are written as separate operations and not with
        // xsimd::fma.
        t = t * z + c1;
        t = t * z + c0;
        E::store(out + f, E::roundF(t) * levelV * gainV);
    }
}

}  // namespace kernels
