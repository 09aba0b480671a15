// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_OSCILLATOR_RUN_FRAMES
#define ZUMQ_OSCILLATOR_RUN_FRAMES  // once, although Highway includes the file once per target
#include "synth/oscillator_run.h"

namespace zumq {

// Frames first .. frames - 1 by the frame reference: the form of a build without Highway and of
// Highway's one-lane target (whose conversion to single precision holds infinities at the
// largest finite value instead of rounding them).
inline void joinOscillatorFrames(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode,
                                 float* left, float* right, int first, int frames) {
    for (int j = first; j < frames; ++j) joinOscillatorFrame(oscillators, j, combineMode, left[j], right[j]);
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {
void joinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    joinOscillatorFrames(oscillators, combineMode, left, right, 0, frames);
}
}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synth/oscillator_run.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "base/run_lanes-inl.h"
#include "synth/oscillator_run.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The combine rule, compiled for this target.
namespace rule {
#include "synth/oscillator_mix-inl.h"
}  // namespace rule

#if HWY_TARGET == HWY_SCALAR
void JoinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    joinOscillatorFrames(oscillators, combineMode, left, right, 0, frames);
}
#else
// The run's lanes and the operations the combine rule takes besides the interpolator's.
template <class D>
struct MixLanes : RunLanes<D> {
    using V = hn::Vec<D>;
    HWY_INLINE V div(V a, V b) const { return hn::Div(a, b); }
    HWY_INLINE V zeroWhereZero(V x, V v) const { return hn::IfThenZeroElse(hn::Eq(x, hn::Zero(this->dd)), v); }
};

// The operations of the interpolator's pair sums on single-precision lanes, whose results are
// single-precision values as they stand (roundF changes nothing).
template <class DF>
struct SingleLaneOps {
    using V = hn::Vec<DF>;
    HWY_INLINE V add(V a, V b) const { return hn::Add(a, b); }
    HWY_INLINE V sub(V a, V b) const { return hn::Sub(a, b); }
    HWY_INLINE V roundF(V x) const { return x; }
};

// The coefficients of shaped taps, as readOscillator and interpolate4 work them out: each tap
// times the lane's weight (weight where the tap at the position is positive, else 1) rounded, the
// pair sums rounded, then the rule's coefficients. The taps are weighted in lanes of DT: in
// single-precision lanes where every weight is a single-precision value (a tap times the weight is
// exact in double, 16 and 24 significant bits, so its rounding is the single-precision product;
// and a sum of two single-precision values rounded in double and then in single precision is the
// single-precision sum, double carrying more than twice the bits); in double lanes where a weight
// is past the single-precision range (twice the largest float), where a zero tap gives 0 and
// infinity would give NaN. Unshaped taps take RunLanes::coefficients, which gives the same values
// faster.
template <class DT, class D>
HWY_INLINE typename RunLanes<D>::Coefficients shapedCoefficients(const RunLanes<D>& l, DT dt,
                                                                 hn::Vec<decltype(l.di64)> taps, hn::Vec<DT> weight) {
    using VT = hn::Vec<DT>;
    const auto words = hn::BitCast(l.di32, taps);
    const auto low = hn::ShiftRight<16>(hn::ShiftLeft<16>(words));  // ym1, y1
    const auto high = hn::ShiftRight<16>(words);                     // y0, y2
    VT ym1, y0, y1, y2;
    if constexpr (sizeof(hn::TFromD<DT>) == 8) {
        l.evensAndOdds(low, ym1, y1);
        l.evensAndOdds(high, y0, y2);
    } else {
        const auto lowSorted = hn::TableLookupLanes(low, l.evensThenOdds);
        const auto highSorted = hn::TableLookupLanes(high, l.evensThenOdds);
        ym1 = hn::ConvertTo(dt, hn::LowerHalf(l.di32h, lowSorted)), y1 = hn::ConvertTo(dt, hn::UpperHalf(l.di32h, lowSorted));
        y0 = hn::ConvertTo(dt, hn::LowerHalf(l.di32h, highSorted)), y2 = hn::ConvertTo(dt, hn::UpperHalf(l.di32h, highSorted));
    }
    const VT w = hn::IfThenElse(hn::Gt(y0, hn::Zero(dt)), weight, hn::Set(dt, 1.0));
    rule::PairSums<typename RunLanes<D>::V> s;
    if constexpr (sizeof(hn::TFromD<DT>) == 8) {
        s = rule::pairSums(l, l.roundF(hn::Mul(ym1, w)), l.roundF(hn::Mul(y0, w)), l.roundF(hn::Mul(y1, w)),
                           l.roundF(hn::Mul(y2, w)));
    } else {
        const auto single = rule::pairSums(SingleLaneOps<DT>{}, hn::Mul(ym1, w), hn::Mul(y0, w), hn::Mul(y1, w),
                                           hn::Mul(y2, w));
        s = {hn::PromoteTo(l.dd, single.even1), hn::PromoteTo(l.dd, single.negOdd1), hn::PromoteTo(l.dd, single.even2),
             hn::PromoteTo(l.dd, single.odd2)};
    }
    return rule::coefficients(l, s);
}

// One oscillator's lanes: what its frames share.
template <class D>
struct OscillatorLanes {
    bool heard = false, shaped = false, hasRight = false, ownRight = false;
    hn::Vec<D> shape;
};

template <class D>
HWY_INLINE OscillatorLanes<D> oscillatorLanes(const MixLanes<D>& l, const OscillatorFrames& o) {
    OscillatorLanes<D> lanes;
    lanes.heard = o.left != nullptr;
    lanes.shaped = o.shape != 0.0f;
    lanes.hasRight = o.right != nullptr;
    lanes.ownRight = o.right != nullptr && o.right != o.left;
    lanes.shape = hn::Set(l.dd, double(o.shape));
    return lanes;
}

// Each lane's shapeWeight for a positive tap 0: 2 float(shape × shape sum). single tells that
// every one of them is a single-precision value or NaN, so that the single-precision lanes give its
// products; then inSingle holds them, else inDouble.
template <class D>
struct ShapeWeights {
    hn::Vec<hn::Rebind<float, D>> inSingle;
    hn::Vec<D> inDouble;
    bool single = true;
};

// The weights of frames j..: twice the rounded product is worked out in single precision, where it
// is exact but where it overflows, which a lane whose product is finite and whose weight is
// infinite tells (an infinite product gives an infinite weight in either precision, NaN gives NaN).
template <class D>
HWY_INLINE ShapeWeights<D> shapeWeights(const MixLanes<D>& l, const OscillatorLanes<D>& lane, const double* shapeSums) {
    ShapeWeights<D> w;
    const auto product = l.toFloat(hn::Mul(lane.shape, hn::LoadU(l.dd, shapeSums)));
    w.inSingle = hn::Add(product, product);
    w.single = hn::AllFalse(l.df32, hn::AndNot(hn::IsInf(product), hn::IsInf(w.inSingle)));
    if (!w.single) w.inDouble = hn::Mul(hn::PromoteTo(l.dd, product), hn::Set(l.dd, 2.0));
    return w;
}

// One channel's cubic coefficients of frames j.. .
template <class D>
HWY_INLINE typename RunLanes<D>::Coefficients readCoefficients(const MixLanes<D>& l, const int16_t* data,
                                                               const OscillatorFrames& o,
                                                               const OscillatorLanes<D>& lanes, int j,
                                                               const ShapeWeights<D>& weights) {
    const auto taps = loadTapsAt(l.di64, data, o.positions + j);
    return !lanes.shaped     ? l.coefficients(taps)
           : weights.single ? shapedCoefficients(l, l.df32, taps, weights.inSingle)
                             : shapedCoefficients(l, l.dd, taps, weights.inDouble);
}

constexpr int kStretch = 64;

// One channel's coefficients of a stretch, a row each, in L1 between the two passes.
struct CoefficientRows {
    HWY_ALIGN double c3[kStretch], c2[kStretch], c1[kStretch], c0[kStretch];
};

template <class D>
HWY_INLINE void storeCoefficients(const MixLanes<D>& l, const typename RunLanes<D>::Coefficients& c,
                                  CoefficientRows& rows, int at) {
    hn::Store(c.c3, l.dd, rows.c3 + at);
    hn::Store(c.c2, l.dd, rows.c2 + at);
    hn::Store(c.c1, l.dd, rows.c1 + at);
    hn::Store(c.c0, l.dd, rows.c0 + at);
}

// The cubic at z of the stored coefficients times the gains, unrounded.
template <class D>
HWY_INLINE hn::Vec<D> cubicOfRows(const MixLanes<D>& l, const CoefficientRows& rows, int at, hn::Vec<D> z,
                                  hn::Vec<D> gain) {
    const typename RunLanes<D>::Coefficients c{hn::Load(l.dd, rows.c3 + at), hn::Load(l.dd, rows.c2 + at),
                                               hn::Load(l.dd, rows.c1 + at), hn::Load(l.dd, rows.c0 + at)};
    return hn::Mul(l.cubic(c, z), gain);
}

// One oscillator's reads of the frames first .. end - 1 (whole vectors of D), unrounded, into its
// two rows of reads (the right one only where it has a right read of its own). A vector's read is
// one long chain of dependent operations, but the vectors of a stretch are independent of each
// other: two passes, the taps, z and coefficients of every vector into rows in L1, then the cubic
// of every vector, keep each pass's chains short enough that the out-of-order core runs several
// vectors' chains at once instead of waiting on one.
template <class D>
HWY_INLINE void readOscillator(const MixLanes<D>& l, const OscillatorFrames& osc, const OscillatorLanes<D>& lane,
                               int first, int end, double* readsLeft, double* readsRight) {
    const int n = int(hn::Lanes(l.dd));
    HWY_ALIGN double zs[kStretch];
    CoefficientRows rowsLeft, rowsRight;
    for (int j = first; j < end; j += n) {
        const int at = j - first;
        hn::Store(l.zOf(hn::LoadU(l.du64, osc.positions + j)), l.dd, zs + at);
        const ShapeWeights<D> weights = lane.shaped ? shapeWeights(l, lane, osc.shapeSums + j) : ShapeWeights<D>{};
        storeCoefficients(l, readCoefficients(l, osc.left, osc, lane, j, weights), rowsLeft, at);
        if (lane.ownRight) storeCoefficients(l, readCoefficients(l, osc.right, osc, lane, j, weights), rowsRight, at);
    }
    for (int j = first; j < end; j += n) {
        const int at = j - first;
        const auto z = hn::Load(l.dd, zs + at);
        const auto gain = hn::LoadU(l.dd, osc.gains + j);
        hn::Store(cubicOfRows(l, rowsLeft, at, z, gain), l.dd, readsLeft + at);
        if (lane.ownRight) hn::Store(cubicOfRows(l, rowsRight, at, z, gain), l.dd, readsRight + at);
    }
}


// Frames first .. end - 1 (end - first a multiple of D's lanes, at most kStretch): the
// oscillators are read one after another, each into rows of its own, and then joined as
// joinOscillatorReads joins them: a vector of one oscillator's reads is a long dependent chain, and
// the vectors of one oscillator, having nothing else between them, overlap more of their chains
// than the three reads and the join of a frame did.
template <class D>
HWY_INLINE void joinStretch(const MixLanes<D>& l, const OscillatorFrames (&oscillators)[kOscillatorReads],
                            int8_t combineMode, float* left, float* right, int first, int end) {
    using V = hn::Vec<D>;
    const int n = int(hn::Lanes(l.dd));
    OscillatorLanes<D> lanes[kOscillatorReads];
    // Where every heard oscillator's right read is its left one, the right channel's mix takes the
    // left one's operations on the same values: it is the left channel's.
    bool rightIsLeft = true;
    for (int k = 0; k < kOscillatorReads; ++k) {
        lanes[k] = oscillatorLanes(l, oscillators[k]);
        if (lanes[k].heard && (!lanes[k].hasRight || lanes[k].ownRight)) rightIsLeft = false;
    }
    HWY_ALIGN double reads[kOscillatorReads][2][kStretch];
    for (int k = 0; k < kOscillatorReads; ++k)
        if (lanes[k].heard) readOscillator(l, oscillators[k], lanes[k], first, end, reads[k][0], reads[k][1]);
    for (int j = first; j < end; j += n) {
        const int at = j - first;
        V outLeft = hn::Zero(l.dd), outRight = hn::Zero(l.dd);
        for (int k = 0; k < kOscillatorReads; ++k) {
            const OscillatorLanes<D>& lane = lanes[k];
            if (!lane.heard) continue;
            const bool mixRight = lane.hasRight && !rightIsLeft;
            const V readLeft = hn::Load(l.dd, reads[k][0] + at);
            const V readRight = lane.ownRight ? hn::Load(l.dd, reads[k][1] + at) : readLeft;
            if (k == 0) {
                outLeft = l.roundF(readLeft);
                if (mixRight) outRight = l.roundF(readRight);
            } else if (k == 1) {
                outLeft = l.roundF(hn::Add(outLeft, readLeft));
                if (mixRight) outRight = l.roundF(hn::Add(outRight, readRight));
            } else {
                outLeft = rule::combineOscillators(l, combineMode, outLeft, l.roundF(readLeft));
                if (mixRight) outRight = rule::combineOscillators(l, combineMode, outRight, l.roundF(readRight));
            }
        }
        const auto mixLeft = l.toFloat(outLeft);
        hn::StoreU(mixLeft, l.df32, left + j);
        hn::StoreU(rightIsLeft ? mixLeft : l.toFloat(outRight), l.df32, right + j);
    }
}

// Whole vectors a stretch at a time, then the frames that do not fill a vector through the same
// code on a one-lane tag.
void JoinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    const MixLanes<hn::ScalableTag<double>> l{};
    const int n = int(hn::Lanes(l.dd));
    const int whole = frames / n * n;
    for (int first = 0; first < whole; first += kStretch)
        joinStretch(l, oscillators, combineMode, left, right, first, std::min(whole, first + kStretch));
    if (whole == frames) return;
    const MixLanes<hn::CappedTag<double, 1>> one{};
    joinStretch(one, oscillators, combineMode, left, right, whole, frames);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(JoinOscillatorRun);

void joinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    HWY_DYNAMIC_DISPATCH(JoinOscillatorRun)(oscillators, combineMode, left, right, frames);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
