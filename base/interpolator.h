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
//
// The rule is written once, in base/interpolator_rule-inl.h, on a value type V and its operations:
// the frame-at-a-time form below runs it on doubles (DoubleOps), the run kernels on SIMD lanes of
// doubles (base/run_lanes-inl.h).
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

// Coefficient c of the cubic is outer * x + inner * y, x and y the odd pair sums (odd2, negOdd1)
// or the even ones (even2, even1); the rows in the order c3, c2, c1, c0.
struct CoefficientRow {
    double outer, inner;
    bool odd;
};
constexpr CoefficientRow kCoefficientRows[4] = {
    {kC3Outer, kC3Inner, true}, {kC2Outer, -kC2Inner, false}, {kC1Outer, -kC1Inner, true}, {kC0Outer, kC0Inner, false}};

#include "base/interpolator_rule-inl.h"  // IWYU pragma: export

// The operations on plain doubles, one rounding at a time.
struct DoubleOps {
    static double k(double c) { return c; }
    static double add(double a, double b) { return a + b; }
    static double sub(double a, double b) { return a - b; }
    static double mul(double a, double b) { return a * b; }
    static double mulAdd(double a, double b, double c) { return a * b + c; }
    static double mulSub(double a, double b, double c) { return a * b - c; }
    static double div(double a, double b) { return a / b; }
    static double zeroWhereZero(double x, double v) { return x == 0.0 ? 0.0 : v; }
    static double roundF(double x) { return double(roundToFloat(x)); }
    static float toFloat(double x) { return roundToFloat(x); }
};


#if defined(__SSE2__)
// The frame form's coefficients two a register, the odd rows (c3, c1) in one and the even rows
// (c2, c0) in the other, each lane with the operations of the rule.
struct PairOps {
    static __m128d mul(__m128d a, __m128d b) { return _mm_mul_pd(a, b); }
    static __m128d mulAdd(__m128d a, __m128d b, __m128d c) { return _mm_add_pd(_mm_mul_pd(a, b), c); }
    static __m128d roundF(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }
};
inline Coefficients<double> frameCoefficients(const PairSums<double>& s) {
    const PairOps o;
    const CoefficientRow* r = kCoefficientRows;
    const __m128d odd = weightedSum(o, _mm_set1_pd(s.odd2), _mm_set1_pd(s.negOdd1), _mm_set_pd(r[2].outer, r[0].outer),
                                    _mm_set_pd(r[2].inner, r[0].inner));
    const __m128d even = weightedSum(o, _mm_set1_pd(s.even2), _mm_set1_pd(s.even1), _mm_set_pd(r[3].outer, r[1].outer),
                                     _mm_set_pd(r[3].inner, r[1].inner));
    return {_mm_cvtsd_f64(odd), _mm_cvtsd_f64(even), _mm_cvtsd_f64(_mm_unpackhi_pd(odd, odd)),
            _mm_cvtsd_f64(_mm_unpackhi_pd(even, even))};
}
#else
inline Coefficients<double> frameCoefficients(const PairSums<double>& s) { return coefficients(DoubleOps{}, s); }
#endif
}  // namespace interpolator

// The interpolated sample at fraction between y0 and y1, frame by frame.
inline float interpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction) {
    using namespace interpolator;
    const DoubleOps o;
    const PairSums<double> s = pairSums(o, double(ym1), double(y0), double(y1), double(y2));
    return o.toFloat(cubic(o, frameCoefficients(s), zOf(o, double(fraction))));
}

// The sample part's output of a frame: the interpolated sample y times the voice's level and slot
// gain, rounded once. level * gain is exact in double, and so is y * level: y * (level * gain) and
// (y * level) * gain are the same exact product rounded once to double, so the kernels multiply by
// levelGain(level, gain) once a run.
inline double levelGain(float level, float gain) { return double(level) * double(gain); }
inline float scaleSample(float y, float level, float gain) {
    return interpolator::scaleSample(interpolator::DoubleOps{}, double(y), levelGain(level, gain));
}

}  // namespace zumq
