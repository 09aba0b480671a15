// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_OSCILLATOR_RUN_FRAMES
#define ZUMQ_OSCILLATOR_RUN_FRAMES  // once, although Highway includes the file once per target
#include "synth/oscillator.h"
#include "synth/oscillator_run.h"

namespace zumq {

// Frames first .. frames - 1 one at a time with the frame-at-a-time reads and join: the form of a
// build without Highway, of Highway's one-lane target (whose conversion to single precision holds
// infinities at the largest finite value instead of rounding them) and of the frames that do not
// fill a vector.
inline void joinOscillatorFrames(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode,
                                 float* left, float* right, int first, int frames) {
    for (int j = first; j < frames; ++j) {
        OscillatorRead reads[kOscillatorReads];
        bool heard[kOscillatorReads] = {};
        for (int k = 0; k < kOscillatorReads; ++k) {
            const OscillatorFrames& o = oscillators[k];
            if (o.left == nullptr) continue;
            const Fixed32 p = o.positions[j];
            const uint32_t i = integerPart(p);
            const int32_t taps[4] = {int32_t(i), int32_t(i + 1), int32_t(i + 2), int32_t(i - 1)};
            reads[k] = readOscillatorAt(o.left, o.right, taps, fractionPart(p), o.shape, o.shapeSums[j], o.gains[j]);
            heard[k] = true;
        }
        joinOscillatorReads(reads, heard, combineMode, left[j], right[j]);
    }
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

#include "base/run_lanes-inl.h"
#include "synth/oscillator_run.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void JoinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    joinOscillatorFrames(oscillators, combineMode, left, right, 0, frames);
}
#else
using Lanes = RunLanes<hn::ScalableTag<double>>;
using V = hn::Vec<decltype(Lanes::dd)>;

// The coefficients of shaped taps, as readOscillator and interpolate4 work them out: each tap
// times the lane's weight (weight where the tap at the position is positive, else 1) rounded, the
// pair sums rounded, each coefficient's two products (exact: single-precision factors) summed
// and rounded. Unshaped taps take Lanes::coefficients, which gives the same values faster.
HWY_INLINE Lanes::Coefficients shapedCoefficients(const Lanes& l, hn::Vec<decltype(Lanes::di64)> taps, V weight) {
    using namespace interpolator;
    const auto words = hn::BitCast(l.di32, taps);
    V ym1, y0, y1, y2;
    l.evensAndOdds(hn::ShiftRight<16>(hn::ShiftLeft<16>(words)), ym1, y1);
    l.evensAndOdds(hn::ShiftRight<16>(words), y0, y2);
    const V w = hn::IfThenElse(hn::Gt(y0, hn::Zero(l.dd)), weight, hn::Set(l.dd, 1.0));
    ym1 = l.roundF(hn::Mul(ym1, w));
    y0 = l.roundF(hn::Mul(y0, w));
    y1 = l.roundF(hn::Mul(y1, w));
    y2 = l.roundF(hn::Mul(y2, w));
    const V even1 = l.roundF(hn::Add(y0, y1)), odd1 = l.roundF(hn::Sub(y1, y0));
    const V even2 = l.roundF(hn::Add(ym1, y2)), odd2 = l.roundF(hn::Sub(y2, ym1));
    const auto k = [&](double c) { return hn::Set(l.dd, c); };
    return {l.roundF(hn::Sub(hn::Mul(odd2, k(kC3Outer)), hn::Mul(odd1, k(kC3Inner)))),
            l.roundF(hn::Sub(hn::Mul(even2, k(kC2Outer)), hn::Mul(even1, k(kC2Inner)))),
            l.roundF(hn::Add(hn::Mul(odd2, k(kC1Outer)), hn::Mul(odd1, k(kC1Inner)))),
            l.roundF(hn::Add(hn::Mul(even2, k(kC0Outer)), hn::Mul(even1, k(kC0Inner))))};
}

// The same in single-precision lanes up to the pair sums, where the weight is a single-precision
// value: a tap times the weight is exact in double (16 and 24 significant bits), so its rounding
// to single precision is the single-precision product; and a sum of two single-precision values
// rounded in double and then in single precision is the single-precision sum (double carries more
// than twice the bits). A weight past the single-precision range (twice the largest float) keeps
// the double lanes: there a zero tap gives 0, where infinity would give NaN.
HWY_INLINE Lanes::Coefficients shapedCoefficientsSingle(const Lanes& l, hn::Vec<decltype(Lanes::di64)> taps,
                                                        hn::Vec<decltype(Lanes::df32)> weight) {
    using namespace interpolator;
    const auto words = hn::BitCast(l.di32, taps);
    const auto low = hn::TableLookupLanes(hn::ShiftRight<16>(hn::ShiftLeft<16>(words)), l.evensThenOdds);  // ym1, y1
    const auto high = hn::TableLookupLanes(hn::ShiftRight<16>(words), l.evensThenOdds);                   // y0, y2
    auto ym1 = hn::ConvertTo(l.df32, hn::LowerHalf(l.di32h, low)), y1 = hn::ConvertTo(l.df32, hn::UpperHalf(l.di32h, low));
    auto y0 = hn::ConvertTo(l.df32, hn::LowerHalf(l.di32h, high)), y2 = hn::ConvertTo(l.df32, hn::UpperHalf(l.di32h, high));
    const auto w = hn::IfThenElse(hn::Gt(y0, hn::Zero(l.df32)), weight, hn::Set(l.df32, 1.0f));
    ym1 = hn::Mul(ym1, w);
    y0 = hn::Mul(y0, w);
    y1 = hn::Mul(y1, w);
    y2 = hn::Mul(y2, w);
    const V even1 = hn::PromoteTo(l.dd, hn::Add(y0, y1)), odd1 = hn::PromoteTo(l.dd, hn::Sub(y1, y0));
    const V even2 = hn::PromoteTo(l.dd, hn::Add(ym1, y2)), odd2 = hn::PromoteTo(l.dd, hn::Sub(y2, ym1));
    const auto k = [&](double c) { return hn::Set(l.dd, c); };
    return {l.roundF(hn::Sub(hn::Mul(odd2, k(kC3Outer)), hn::Mul(odd1, k(kC3Inner)))),
            l.roundF(hn::Sub(hn::Mul(even2, k(kC2Outer)), hn::Mul(even1, k(kC2Inner)))),
            l.roundF(hn::Add(hn::Mul(odd2, k(kC1Outer)), hn::Mul(odd1, k(kC1Inner)))),
            l.roundF(hn::Add(hn::Mul(even2, k(kC0Outer)), hn::Mul(even1, k(kC0Inner))))};
}

// combineOscillators lane by lane.
HWY_INLINE V combine(const Lanes& l, int8_t combineMode, V a, V b) {
    if (combineMode == 1) return l.roundF(hn::Sub(a, b));
    if (combineMode != 2 && combineMode != 3) return l.roundF(hn::Add(a, b));
    const V e = l.roundF(hn::Add(hn::Mul(hn::Div(b, hn::Set(l.dd, 32767.0)), hn::Set(l.dd, 0.5)), hn::Set(l.dd, 0.5)));
    if (combineMode == 2) return l.roundF(hn::Mul(a, e));
    const V divisor = l.roundF(hn::Add(e, hn::Set(l.dd, 1.0)));
    return hn::IfThenZeroElse(hn::Eq(divisor, hn::Zero(l.dd)), l.roundF(hn::Div(a, divisor)));
}

// One oscillator's lanes: what its frames share.
struct OscillatorLanes {
    bool heard = false, shaped = false, hasRight = false, ownRight = false;
    V shape;
};

HWY_INLINE OscillatorLanes oscillatorLanes(const Lanes& l, const OscillatorFrames& o) {
    OscillatorLanes lanes;
    lanes.heard = o.left != nullptr;
    lanes.shaped = o.shape != 0.0f;
    lanes.hasRight = o.right != nullptr;
    lanes.ownRight = o.right != nullptr && o.right != o.left;
    lanes.shape = hn::Set(l.dd, double(o.shape));
    return lanes;
}

// One channel's interpolated samples of frames j.. times their gains, unrounded. weight holds
// each lane's shapeWeight for a positive tap 0; single tells that every one of them is a
// single-precision value or NaN, so that the single-precision lanes give its products.
HWY_INLINE V readLanes(const Lanes& l, const int16_t* data, const OscillatorFrames& o, const OscillatorLanes& lanes,
                       int j, V z, V weight, bool single) {
    const auto taps = loadTapsAt(l.di64, data, o.positions + j);
    const Lanes::Coefficients c = !lanes.shaped ? l.coefficients(taps)
                                  : single      ? shapedCoefficientsSingle(l, taps, hn::DemoteTo(l.df32, weight))
                                                : shapedCoefficients(l, taps, weight);
    return hn::Mul(l.cubic(c, z), hn::LoadU(l.dd, o.gains + j));
}

// One oscillator's reads of the frames first .. end - 1 (whole vectors), unrounded, into its two
// rows of reads (the right one only where it has a right read of its own).
HWY_INLINE void readOscillator(const Lanes& l, const OscillatorFrames& osc, const OscillatorLanes& lane, int first,
                               int end, double* readsLeft, double* readsRight) {
    const int n = int(hn::Lanes(l.dd));
    for (int j = first; j < end; j += n) {
        const auto pos = hn::LoadU(l.du64, osc.positions + j);
        const V z = l.zOf(pos);
        V weight = hn::Zero(l.dd);
        bool single = true;
        if (lane.shaped) {
            weight = hn::Mul(l.roundF(hn::Mul(lane.shape, hn::LoadU(l.dd, osc.shapeSums + j))), hn::Set(l.dd, 2.0));
            single = hn::AllTrue(l.dd, hn::Or(hn::Eq(l.roundF(weight), weight), hn::IsNaN(weight)));
        }
        hn::Store(readLanes(l, osc.left, osc, lane, j, z, weight, single), l.dd, readsLeft + (j - first));
        if (lane.ownRight)
            hn::Store(readLanes(l, osc.right, osc, lane, j, z, weight, single), l.dd, readsRight + (j - first));
    }
}

// The oscillators are read one after another over a stretch of frames, each into rows of its own,
// and then joined: a vector of one oscillator's reads is a long dependent chain, and the vectors
// of one oscillator, having nothing else between them, overlap more of their chains than the
// three reads and the join of a frame did.
void JoinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames) {
    const Lanes l{};
    const int n = int(hn::Lanes(l.dd));
    constexpr int kStretch = 64;
    OscillatorLanes lanes[kOscillatorReads];
    for (int k = 0; k < kOscillatorReads; ++k) lanes[k] = oscillatorLanes(l, oscillators[k]);
    HWY_ALIGN double reads[kOscillatorReads][2][kStretch];
    int first = 0;
    for (; first + n <= frames; first += kStretch) {
        const int end = first + (frames - first < kStretch ? (frames - first) / n * n : kStretch);
        for (int k = 0; k < kOscillatorReads; ++k)
            if (lanes[k].heard) readOscillator(l, oscillators[k], lanes[k], first, end, reads[k][0], reads[k][1]);
        for (int j = first; j < end; j += n) {
            const int at = j - first;
            V outLeft = hn::Zero(l.dd), outRight = hn::Zero(l.dd);
            for (int k = 0; k < kOscillatorReads; ++k) {
                const OscillatorLanes& lane = lanes[k];
                if (!lane.heard) continue;
                const V readLeft = hn::Load(l.dd, reads[k][0] + at);
                const V readRight = lane.ownRight ? hn::Load(l.dd, reads[k][1] + at) : readLeft;
                if (k == 0) {
                    outLeft = l.roundF(readLeft);
                    if (lane.hasRight) outRight = l.roundF(readRight);
                } else if (k == 1) {
                    outLeft = l.roundF(hn::Add(outLeft, readLeft));
                    if (lane.hasRight) outRight = l.roundF(hn::Add(outRight, readRight));
                } else {
                    outLeft = combine(l, combineMode, outLeft, l.roundF(readLeft));
                    if (lane.hasRight) outRight = combine(l, combineMode, outRight, l.roundF(readRight));
                }
            }
            hn::StoreU(hn::DemoteTo(l.df32, outLeft), l.df32, left + j);
            hn::StoreU(hn::DemoteTo(l.df32, outRight), l.df32, right + j);
        }
        if (end - first < kStretch) {
            first = end;
            break;
        }
    }
    joinOscillatorFrames(oscillators, combineMode, left, right, first, frames);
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
