#pragma once
// The sample taps and the four-point interpolator, shared by the sample part of every voice and
// the synth oscillators. Both run several times per voice and frame, so they live here inline.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>

#include "base/numeric.h"

namespace zumq {

// taps = {p, p + 1, p + 2, p - 1} (tap 3 = 0 when p = 0), then held inside the sample: loop
// mode 0 holds every tap at frameCount - 1 or below, loop mode 1 sends every tap at or past
// min(loopEnd, frameCount - 1) to loopStart, other modes leave them. All comparisons unsigned.
// A mode-0 sample of zero frames has only its guard zeros: every tap reads entry 0.
inline void computeTaps(uint32_t p, int32_t taps[4], int8_t loopMode, uint32_t frameCount, uint32_t loopEnd,
                        uint32_t loopStart) {
    const uint32_t last = frameCount - 1;
    const uint32_t end = loopEnd < last ? loopEnd : last;
    // Away from the ends (p - 1 .. p + 2 all below the first tap a mode moves) no rule moves a tap.
    const uint32_t firstMoved = loopMode == 0 ? (frameCount == 0 ? 0u : last) : loopMode == 1 ? end : 0u;
    if (p >= 1 && firstMoved >= 3 && p <= firstMoved - 3) {
        taps[0] = static_cast<int32_t>(p);
        taps[1] = static_cast<int32_t>(p + 1);
        taps[2] = static_cast<int32_t>(p + 2);
        taps[3] = static_cast<int32_t>(p - 1);
        return;
    }
    uint32_t tap[4] = {p, p + 1, p + 2, p == 0 ? 0u : p - 1};
    for (uint32_t& x : tap) {
        if (loopMode == 0 && frameCount == 0) x = 0;
        else if (loopMode == 0 && x >= last) x = last;
        else if (loopMode == 1 && x >= end) x = loopStart;
    }
    for (int k = 0; k < 4; ++k) taps[k] = static_cast<int32_t>(tap[k]);
}

// Four-point, third-order optimal-2x polynomial interpolator in z-form, z = fraction / 2^32 - 0.5,
// its coefficients cut to five decimals in single precision; y0 sits at the integer position.
// Four equal inputs v give 0.99998 v (c0 = 0.99998 v, c2 = -0.00008 v), never exactly v.
namespace interpolator {
// The single-precision values of the five-decimal coefficients.
constexpr double kC3Outer = double(0.10174000263214111f);   // 0.10174
constexpr double kC3Inner = double(0.36030000448226929f);   // 0.3603
constexpr double kC2Outer = double(0.2461400032043457f);    // 0.24614
constexpr double kC2Inner = double(0.24617999792098999f);   // 0.24618
constexpr double kC1Outer = double(0.17576999962329865f);   // 0.17577
constexpr double kC1Inner = double(0.48067998886108398f);   // 0.48068
constexpr double kC0Outer = double(0.041310001164674759f);  // 0.04131
constexpr double kC0Inner = double(0.45868000388145447f);   // 0.45868
constexpr double kFractionScale = 1.0 / 4294967296.0;       // 2^-32

inline float zOf(uint32_t fraction) {
    const float z = roundToFloat(double(fraction) * kFractionScale);
    return roundToFloat(double(z) - 0.5);
}

// The sums and differences of the symmetric tap pairs, each rounded to single precision.
struct PairSums {
    float even1, odd1, even2, odd2;
};
inline PairSums pairSums(float ym1, float y0, float y1, float y2) {
    return {roundToFloat(double(y0) + double(y1)), roundToFloat(double(y1) - double(y0)),
            roundToFloat(double(ym1) + double(y2)), roundToFloat(double(y2) - double(ym1))};
}

inline float polynomial(double c3, double c2, double c1, double c0, float z) {
    const double zd = double(z);
    return roundToFloat(((c3 * zd + c2) * zd + c1) * zd + c0);
}
}  // namespace interpolator

// The rule one rounding at a time.
inline float interpolate4Scalar(float ym1, float y0, float y1, float y2, uint32_t fraction) {
    using namespace interpolator;
    const float z = zOf(fraction);
    const auto [even1, odd1, even2, odd2] = pairSums(ym1, y0, y1, y2);
    const float c3 = roundToFloat(double(odd2) * kC3Outer - double(odd1) * kC3Inner);
    const float c2 = roundToFloat(double(even2) * kC2Outer - double(even1) * kC2Inner);
    const float c1 = roundToFloat(double(odd2) * kC1Outer + double(odd1) * kC1Inner);
    const float c0 = roundToFloat(double(even2) * kC0Outer + double(even1) * kC0Inner);
    return polynomial(c3, c2, c1, c0, z);
}

#if defined(__SSE2__)
// The same, with the coefficients two at a time, one per SSE2 lane, each lane with the scalar
// operations.
inline float interpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction) {
    using namespace interpolator;
    const float z = zOf(fraction);
    const auto [even1, odd1, even2, odd2] = pairSums(ym1, y0, y1, y2);
    const __m128d outer = _mm_set_pd(double(even2), double(odd2));  // lane 0 odd2, lane 1 even2
    const __m128d inner = _mm_set_pd(double(even1), double(odd1));
    const __m128d c32 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(outer, _mm_set_pd(kC2Outer, kC3Outer)),
                                                             _mm_mul_pd(inner, _mm_set_pd(kC2Inner, kC3Inner)))));
    const __m128d c10 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(outer, _mm_set_pd(kC0Outer, kC1Outer)),
                                                             _mm_mul_pd(inner, _mm_set_pd(kC0Inner, kC1Inner)))));
    return polynomial(_mm_cvtsd_f64(c32), _mm_cvtsd_f64(_mm_unpackhi_pd(c32, c32)), _mm_cvtsd_f64(c10),
                      _mm_cvtsd_f64(_mm_unpackhi_pd(c10, c10)), z);
}
#else
inline float interpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction) {
    return interpolate4Scalar(ym1, y0, y1, y2, fraction);
}
#endif

}  // namespace zumq
