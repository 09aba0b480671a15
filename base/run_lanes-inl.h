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

// The interpolator's rule, compiled for this target.
namespace rule {
#include "base/interpolator_rule-inl.h"
}  // namespace rule

#if HWY_TARGET != HWY_SCALAR
// Calls body(d, f) for f = 0, n, 2n, ... over the whole vectors of tag d (n lanes) in frames,
// then body(d1, f) on a one-lane tag d1 for each frame that does not fill a vector: one body for
// both, as Highway's own algorithms handle a remainder (hwy/contrib/algo/transform-inl.h).
template <class D, class Body>
HWY_INLINE void forEachVector(D d, int frames, const Body& body) {
    const int n = int(hn::Lanes(d));
    int f = 0;
    for (; f + n <= frames; f += n) body(d, f);
    const hn::CappedTag<hn::TFromD<D>, 1> d1;
    for (; f < frames; ++f) body(d1, f);
}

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
    static_assert(hn::MaxLanes(di64) <= 8, "the taps of one, two, four or eight lanes");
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

// The lanes of the interpolator's rule (base/interpolator.h), one frame a double lane, and its
// operations on them, so that the rule's templates run on these lanes as on doubles. D may be a
// one-lane tag: the frames that do not fill a vector go through the same code on it (Highway's
// own pattern for a remainder). Two shortcuts change no bit: the pair sums of 16-bit samples are
// sums of two integers, exact in int32, so their rounding to single precision is skipped; and
// where the rule allows a fused multiply-add (an exact product) the lanes use one where the target
// has it.
template <class D>
struct RunLanes {
    D dd;
    hn::RebindToUnsigned<D> du64;
    hn::RebindToSigned<D> di64;
    hn::Repartition<int32_t, D> di32;  // two int32 per double lane
    hn::Rebind<int32_t, D> di32h;     // one int32 per double lane
    hn::Rebind<uint32_t, D> du32h;
    hn::Rebind<float, D> df32;
    using V = hn::Vec<D>;

    // Moves the even int32 lanes to the lower half and the odd ones to the upper: one permutation
    // in place of two per half.
    decltype(hn::SetTableIndices(di32, static_cast<const int32_t*>(nullptr))) evensThenOdds = [this] {
        HWY_ALIGN int32_t order[hn::MaxLanes(di32)];
        const size_t half = hn::Lanes(di32) / 2;
        for (size_t k = 0; k < half; ++k) order[k] = int32_t(2 * k), order[half + k] = int32_t(2 * k + 1);
        return hn::SetTableIndices(di32, order);
    }();

    // The operations of the rule's templates.
    HWY_INLINE V k(double c) const { return hn::Set(dd, c); }
    HWY_INLINE V add(V a, V b) const { return hn::Add(a, b); }
    HWY_INLINE V sub(V a, V b) const { return hn::Sub(a, b); }
    HWY_INLINE V mul(V a, V b) const { return hn::Mul(a, b); }
    HWY_INLINE V mulAdd(V a, V b, V c) const { return hn::MulAdd(a, b, c); }
    HWY_INLINE V mulSub(V a, V b, V c) const { return hn::MulSub(a, b, c); }
    HWY_INLINE hn::Vec<decltype(df32)> toFloat(V x) const { return hn::DemoteTo(df32, x); }
    HWY_INLINE V roundF(V x) const { return hn::PromoteTo(dd, toFloat(x)); }

    // The even and the odd int32 lanes of v as doubles.
    HWY_INLINE void evensAndOdds(hn::Vec<decltype(di32)> v, V& evens, V& odds) const {
        const auto sorted = hn::TableLookupLanes(v, evensThenOdds);
        evens = hn::PromoteTo(dd, hn::LowerHalf(di32h, sorted));
        odds = hn::PromoteTo(dd, hn::UpperHalf(di32h, sorted));
    }
    // z of every lane's fraction (the position's low 32 bits), worked out in single precision: the
    // fraction's conversion rounds once as the rule's rounding of fraction × 2^-32 does (the scale
    // by a power of two is exact), and the difference of that single-precision value and 0.5 rounds
    // to the same single-precision value as the rule's double difference rounded again (checked
    // for every one of the 2^32 fractions). Half as many conversions as the rule's double lanes.
    HWY_INLINE V zOf(hn::Vec<decltype(du64)> pos) const {
        const auto pos32 = hn::BitCast(di32, pos);
        const auto fraction = hn::BitCast(du32h, hn::LowerHalf(di32h, hn::TableLookupLanes(pos32, evensThenOdds)));
        const auto scaled = hn::Mul(hn::ConvertTo(df32, fraction), hn::Set(df32, float(interpolator::kFractionScale)));
        return hn::PromoteTo(dd, hn::Sub(scaled, hn::Set(df32, 0.5f)));
    }
    using Coefficients = rule::Coefficients<V>;
    // The cubic's coefficients of every lane from its taps [ym1 y0 y1 y2] of 16-bit samples.
    HWY_INLINE Coefficients coefficients(hn::Vec<decltype(di64)> taps) const {
        const auto w = hn::BitCast(di32, taps);
        const auto a = hn::ShiftRight<16>(hn::ShiftLeft<16>(w));  // ym1, y1
        const auto b = hn::Shuffle2301(hn::ShiftRight<16>(w));    // y2, y0
        rule::PairSums<V> s;
        evensAndOdds(hn::Add(a, b), s.even2, s.even1);
        evensAndOdds(hn::Sub(b, a), s.odd2, s.negOdd1);
        return rule::coefficients(*this, s);
    }
    // The cubic at z: the interpolated sample, a single-precision value in a double lane.
    HWY_INLINE V cubic(const Coefficients& c, V z) const { return rule::cubic(*this, c, z); }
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
