// The lanes of the run kernels: the taps of several frames of one voice, the interpolator's
// coefficients and cubic, one frame a double lane. Shared by the sample part's kernels and the
// synth oscillators' ones. Highway compiles the file that includes this header once per target:
// the guard below lets each target's pass through it define its own copy, in that target's
// namespace (Highway's convention for per-target headers).
#if defined(ZUMQ_BASE_RUN_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef ZUMQ_BASE_RUN_LANES_INL_H_
#undef ZUMQ_BASE_RUN_LANES_INL_H_
#else
#define ZUMQ_BASE_RUN_LANES_INL_H_
#endif

#include <hwy/highway.h>

#include "base/fixed32.h"
#include "base/interpolator.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Every lane's four taps [ym1 y0 y1 y2] as one 64-bit word, read at lane k's position at(k).
// One 64-bit load per lane joined in registers is cheaper than a gather: a 128-bit target has no
// gather instruction (Highway emulates it through memory), on AVX2 four loads beat the gather
// instruction, and on AVX-512 eight loads ran the sample-only workload 1.5 to 1.6 times as fast
// as the gather did (paired runs on an AMD EPYC of family 26). The addresses come from the scalar
// positions, so no lane is extracted from a vector.
// Lanes first .. first + MaxLanes(d) - 1 into a vector of tag d, halves joined; always inlined,
// since a call for each vector of taps kept the loads apart from the arithmetic around them.
template <class D, class PositionOf>
HWY_INLINE hn::Vec<D> joinTaps(D d, const int16_t* data, const PositionOf& at, uint64_t first) {
    if constexpr (hn::MaxLanes(d) == 1) {
        return hn::LoadU(d, reinterpret_cast<const int64_t*>(data + integerPart(at(first)) - 1));
    } else {
        const hn::Half<D> dh;
        constexpr uint64_t kHalf = hn::MaxLanes(d) / 2;
        return hn::Combine(d, joinTaps(dh, data, at, first + kHalf), joinTaps(dh, data, at, first));
    }
}
template <class D, class PositionOf>
HWY_INLINE hn::Vec<D> loadTapsOf(D di64, const int16_t* data, PositionOf at) {
    static_assert(hn::MaxLanes(di64) == 2 || hn::MaxLanes(di64) == 4 || hn::MaxLanes(di64) == 8,
                  "the taps of two, four or eight lanes");
    return joinTaps(di64, data, at, 0);
}

// The taps of the frames at positions p, p + step, ...
template <class D>
HWY_INLINE hn::Vec<D> loadTaps(D di64, const int16_t* data, Fixed32 p, Fixed32 step) {
    return loadTapsOf(di64, data, [p, step](uint64_t k) { return p + k * step; });
}

// The taps of the frames at positions[0], positions[1], ...
template <class D>
HWY_INLINE hn::Vec<D> loadTapsAt(D di64, const int16_t* data, const Fixed32* positions) {
    return loadTapsOf(di64, data, [positions](uint64_t k) { return positions[k]; });
}

// The operations of interpolate4 and fetchSample lane by lane, in their order, with three kinds
// of shortcut that change no bit: the pair sums are sums of two 16-bit integers, exact in int32, so
// their rounding to single precision is skipped; a fused multiply-add stands only where its
// product is exact in double (two factors of at most 24 significant bits: the pair sums times the
// single-precision coefficients, c3 times z), where it rounds as the separate operations do; and
// y * level * gain is y * (level * gain): both products of two floats are exact in double, so
// either order is the exact y * level * gain rounded once to double.
template <class D>
struct RunLanes {
    D dd;
    hn::RebindToUnsigned<D> du64;
    hn::RebindToSigned<D> di64;
    hn::Repartition<int32_t, D> di32;  // two int32 per double lane
    hn::Rebind<int32_t, D> di32h;     // one int32 per double lane
    hn::Rebind<float, D> df32;

    // Moves the even int32 lanes to the lower half and the odd ones to the upper: one permutation
    // in place of two per half.
    decltype(hn::SetTableIndices(di32, static_cast<const int32_t*>(nullptr))) evensThenOdds = [this] {
        HWY_ALIGN int32_t order[hn::MaxLanes(di32)];
        const size_t half = hn::Lanes(di32) / 2;
        for (size_t k = 0; k < half; ++k) order[k] = int32_t(2 * k), order[half + k] = int32_t(2 * k + 1);
        return hn::SetTableIndices(di32, order);
    }();

    HWY_INLINE hn::Vec<D> roundF(hn::Vec<D> x) const { return hn::PromoteTo(dd, hn::DemoteTo(df32, x)); }
    // The even and the odd int32 lanes of v as doubles.
    HWY_INLINE void evensAndOdds(hn::Vec<decltype(di32)> v, hn::Vec<D>& evens, hn::Vec<D>& odds) const {
        const auto sorted = hn::TableLookupLanes(v, evensThenOdds);
        evens = hn::PromoteTo(dd, hn::LowerHalf(di32h, sorted));
        odds = hn::PromoteTo(dd, hn::UpperHalf(di32h, sorted));
    }
    // z of every lane's fraction, the unsigned 32-bit value through the signed conversion.
    HWY_INLINE hn::Vec<D> zOf(hn::Vec<decltype(du64)> pos) const {
        using namespace interpolator;
        const auto pos32 = hn::BitCast(di32, pos);
        const auto low = hn::LowerHalf(di32h, hn::TableLookupLanes(pos32, evensThenOdds));
        const auto frac = hn::Xor(low, hn::Set(di32h, INT32_MIN));
        const auto fraction = hn::Add(hn::PromoteTo(dd, frac), hn::Set(dd, 2147483648.0));
        const auto z = roundF(hn::Mul(fraction, hn::Set(dd, kFractionScale)));
        return roundF(hn::Sub(z, hn::Set(dd, 0.5)));
    }
    struct Coefficients {
        hn::Vec<D> c3, c2, c1, c0;
    };
    // The cubic's coefficients of every lane from its taps.
    HWY_INLINE Coefficients coefficients(hn::Vec<decltype(di64)> taps) const {
        using namespace interpolator;
        const auto w = hn::BitCast(di32, taps);
        const auto a = hn::ShiftRight<16>(hn::ShiftLeft<16>(w));  // ym1, y1
        const auto b = hn::Shuffle2301(hn::ShiftRight<16>(w));    // y2, y0
        const auto e = hn::Add(a, b), o = hn::Sub(b, a);           // even2, even1 and odd2, -odd1
        hn::Vec<D> even2, even1, odd2, negOdd1;
        evensAndOdds(e, even2, even1);
        evensAndOdds(o, odd2, negOdd1);
        const auto c3 = roundF(hn::MulAdd(odd2, hn::Set(dd, kC3Outer), hn::Mul(negOdd1, hn::Set(dd, kC3Inner))));
        const auto c2 = roundF(hn::MulSub(even2, hn::Set(dd, kC2Outer), hn::Mul(even1, hn::Set(dd, kC2Inner))));
        const auto c1 = roundF(hn::MulSub(odd2, hn::Set(dd, kC1Outer), hn::Mul(negOdd1, hn::Set(dd, kC1Inner))));
        const auto c0 = roundF(hn::MulAdd(even2, hn::Set(dd, kC0Outer), hn::Mul(even1, hn::Set(dd, kC0Inner))));
        return {c3, c2, c1, c0};
    }
    // The cubic at z: the interpolated sample, a single-precision value in a double lane.
    HWY_INLINE hn::Vec<D> cubic(const Coefficients& c, hn::Vec<D> z) const {
        auto t = hn::MulAdd(c.c3, z, c.c2);
        t = hn::Add(hn::Mul(t, z), c.c1);
        t = hn::Add(hn::Mul(t, z), c.c0);
        return roundF(t);
    }
    // The cubic at z times level * gain, rounded to single precision.
    HWY_INLINE hn::Vec<decltype(df32)> scaledSample(const Coefficients& c, hn::Vec<D> z,
                                                    hn::Vec<D> levelGain) const {
        return hn::DemoteTo(df32, hn::Mul(cubic(c, z), levelGain));
    }
    HWY_INLINE hn::Vec<decltype(du64)> firstPositions(Fixed32 p, Fixed32 step) const {
        HWY_ALIGN uint64_t start[hn::MaxLanes(du64)];
        for (size_t k = 0; k < hn::Lanes(du64); ++k) start[k] = p + uint64_t(k) * step;
        return hn::Load(du64, start);
    }
};
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#endif  // ZUMQ_BASE_RUN_LANES_INL_H_
