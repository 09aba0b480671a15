// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_EQUALISER_RUN_ONE_BY_ONE
#define ZUMQ_EQUALISER_RUN_ONE_BY_ONE  // once, although Highway includes the file once per target
#include "base/numeric.h"
#include "dsp/track_chain.h"

namespace zumq {

// Frame after frame with the one-frame code: the form of a build without Highway and of
// Highway's one-lane target, whose conversion to single precision holds infinities and values
// past the range at the largest finite value instead of rounding them.
inline void equaliseOneByOne(TrackEqualiser& equaliser, float* left, float* right, int frames) {
    for (int f = 0; f < frames; ++f) {
        left[f] = equalise(equaliser, left[f], 0);
        right[f] = equalise(equaliser, right[f], 1);
    }
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {
void equaliseRun(TrackEqualiser& equaliser, float* left, float* right, int frames) {
    equaliseOneByOne(equaliser, left, right, frames);
}
}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/equaliser_run.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/track_chain.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void EqualiseRun(TrackEqualiser& equaliser, float* left, float* right, int frames) {
    equaliseOneByOne(equaliser, left, right, frames);
}
#else
// equalise on both channels of a frame at once, with its operations in its order: the four
// four-pole low-passes (low and high split, left and right) step side by side in four lanes
// (two vectors of two below AVX2), then the bands of both channels in two. Every value is a
// single-precision one held in a double lane, rounded where equalise rounds.
struct EqualiserLanes {
    // Lanes of the pole vectors: low left, low right, high left, high right.
    hn::CappedTag<double, 4> dd;
    // Lanes of the band vectors: left, right.
    hn::CappedTag<double, 2> d2;
    using V = hn::Vec<decltype(dd)>;
    using V2 = hn::Vec<decltype(d2)>;
    static constexpr size_t kLanes = hn::MaxLanes(hn::CappedTag<double, 4>());
    static constexpr size_t kVectors = 4 / kLanes;

    template <class D>
    HWY_INLINE hn::Vec<D> roundF(D d, hn::Vec<D> x) const {
        return hn::PromoteTo(d, hn::DemoteTo(hn::Rebind<float, D>(), x));
    }

    // The four one-pole sections of fourPoleLowPass over a vector's lanes, given one by one so
    // that they stay in registers from frame to frame.
    struct FourPoles {
        V p0, p1, p2, p3;
    };
    HWY_INLINE void stepPoles(FourPoles& p, V x, V split, V bias) const {
        p.p0 = roundF(dd, hn::Add(hn::Add(hn::Mul(hn::Sub(x, p.p0), split), bias), p.p0));
        p.p1 = roundF(dd, hn::Add(hn::Mul(hn::Sub(p.p0, p.p1), split), p.p1));
        p.p2 = roundF(dd, hn::Add(hn::Mul(hn::Sub(p.p1, p.p2), split), p.p2));
        p.p3 = roundF(dd, hn::Add(hn::Mul(hn::Sub(p.p2, p.p3), split), p.p3));
    }

    // Bands, gains and sum of both channels: equalise's steps 3, 4 and 6.
    HWY_INLINE V2 bands(V2 low, V2 highPole, V2 history3, V2 lowGain, V2 midGain, V2 highGain) const {
        const V2 h = roundF(d2, hn::Sub(history3, highPole));
        const V2 m = roundF(d2, hn::Sub(history3, hn::Add(h, low)));
        return roundF(d2, hn::Add(hn::Add(roundF(d2, hn::Mul(midGain, m)), roundF(d2, hn::Mul(lowGain, low))),
                                  roundF(d2, hn::Mul(highGain, h))));
    }
};

void EqualiseRun(TrackEqualiser& eq, float* left, float* right, int frames) {
    const EqualiserLanes e;
    using V = EqualiserLanes::V;
    using V2 = EqualiserLanes::V2;
    const hn::Rebind<float, decltype(e.d2)> f2;
    constexpr size_t kVectors = EqualiserLanes::kVectors, kLanes = EqualiserLanes::kLanes;
    constexpr int kStretch = 64;
    float* lowPoles[4] = {eq.lowPole0, eq.lowPole1, eq.lowPole2, eq.lowPole3};
    float* highPoles[4] = {eq.highPole0, eq.highPole1, eq.highPole2, eq.highPole3};

    HWY_ALIGN double lanes[4];
    V poles[4][kVectors], split[kVectors];
    const auto loadLanes = [&](double a, double b, double c, double d, V (&to)[kVectors]) {
        lanes[0] = a, lanes[1] = b, lanes[2] = c, lanes[3] = d;
        for (size_t k = 0; k < kVectors; ++k) to[k] = hn::Load(e.dd, lanes + k * kLanes);
    };
    for (int p = 0; p < 4; ++p) loadLanes(lowPoles[p][0], lowPoles[p][1], highPoles[p][0], highPoles[p][1], poles[p]);
    loadLanes(eq.lowSplit, eq.lowSplit, eq.highSplit, eq.highSplit, split);
    const V bias = hn::Set(e.dd, double(kEqualiserPoleBias));
    const V2 lowGain = hn::Set(e.d2, double(eq.lowGain)), midGain = hn::Set(e.d2, double(eq.midGain)),
             highGain = hn::Set(e.d2, double(eq.highGain));
    // Each frame's input as four lanes (left, right, left, right). The poles go first over a
    // stretch, alone in the loop that carries them from frame to frame, each frame's last poles
    // into a row (low left, low right, high left, high right); then the bands of every frame,
    // which no later frame waits for, from those rows and the inputs three frames back, kept as
    // pairs behind the three pairs of history.
    HWY_ALIGN double in[kStretch * 4];
    HWY_ALIGN double lastPoles[kStretch * 4];
    HWY_ALIGN double history[(3 + kStretch) * 2];
    HWY_ALIGN float out[kStretch * 2];
    for (int j = 0; j < 2; ++j) {  // history3, history2, history1: oldest first
        history[j] = double(eq.history3[j]);
        history[2 + j] = double(eq.history2[j]);
        history[4 + j] = double(eq.history1[j]);
    }
    for (int start = 0; start < frames; start += kStretch) {
        const int n = frames - start < kStretch ? frames - start : kStretch;
        for (int f = 0; f < n; ++f) {
            in[4 * f] = in[4 * f + 2] = history[6 + 2 * f] = double(left[start + f]);
            in[4 * f + 1] = in[4 * f + 3] = history[7 + 2 * f] = double(right[start + f]);
        }
        // Below AVX2 the lanes take two vectors, which step side by side.
        EqualiserLanes::FourPoles p{poles[0][0], poles[1][0], poles[2][0], poles[3][0]};
        EqualiserLanes::FourPoles q{poles[0][kVectors - 1], poles[1][kVectors - 1], poles[2][kVectors - 1],
                                    poles[3][kVectors - 1]};
        for (int f = 0; f < n; ++f) {
            e.stepPoles(p, hn::Load(e.dd, in + 4 * f), split[0], bias);
            hn::Store(p.p3, e.dd, lastPoles + 4 * f);
            if constexpr (kVectors == 2) {
                e.stepPoles(q, hn::Load(e.dd, in + 4 * f + kLanes), split[1], bias);
                hn::Store(q.p3, e.dd, lastPoles + 4 * f + kLanes);
            }
        }
        poles[0][0] = p.p0, poles[1][0] = p.p1, poles[2][0] = p.p2, poles[3][0] = p.p3;
        if constexpr (kVectors == 2) poles[0][1] = q.p0, poles[1][1] = q.p1, poles[2][1] = q.p2, poles[3][1] = q.p3;
        for (int f = 0; f < n; ++f) {
            const V2 y = e.bands(hn::Load(e.d2, lastPoles + 4 * f), hn::Load(e.d2, lastPoles + 4 * f + 2),
                                 hn::Load(e.d2, history + 2 * f), lowGain, midGain, highGain);
            hn::StoreU(hn::DemoteTo(f2, y), f2, out + 2 * f);
        }
        for (int f = 0; f < n; ++f) left[start + f] = out[2 * f], right[start + f] = out[2 * f + 1];
        for (int j = 0; j < 6; ++j) history[j] = history[2 * n + j];
    }

    for (int p = 0; p < 4; ++p) {
        for (size_t k = 0; k < kVectors; ++k) hn::Store(poles[p][k], e.dd, lanes + k * kLanes);
        lowPoles[p][0] = roundToFloat(lanes[0]), lowPoles[p][1] = roundToFloat(lanes[1]);
        highPoles[p][0] = roundToFloat(lanes[2]), highPoles[p][1] = roundToFloat(lanes[3]);
    }
    for (int j = 0; j < 2; ++j) {
        eq.history3[j] = float(history[j]);
        eq.history2[j] = float(history[2 + j]);
        eq.history1[j] = float(history[4 + j]);
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(EqualiseRun);

void equaliseRun(TrackEqualiser& equaliser, float* left, float* right, int frames) {
    HWY_DYNAMIC_DISPATCH(EqualiseRun)(equaliser, left, right, frames);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
