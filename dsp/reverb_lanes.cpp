// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_REVERB_LANES_ONE_BY_ONE
#define ZUMQ_REVERB_LANES_ONE_BY_ONE  // once, although Highway includes the file once per target
#include "base/numeric.h"
#include "dsp/reverb_lanes.h"

namespace zumq {

// The frames from first on, one after another: the form of a build without Highway, of a
// stretch's last frames and of Highway's one-lane target, whose conversion to single precision
// holds infinities and values past the range at the largest finite value instead of rounding them.
inline void combOneByOne(float* write, const float* read, const float* bus, float* sum, float gain, bool busFirst,
                         int first, int frames) {
    for (int f = first; f < frames; ++f) {
        const double fed = busFirst ? double(bus[f]) + double(read[f]) : double(read[f]) + double(bus[f]);
        write[f] = roundToFloat(fed * double(gain));
        sum[f] = roundToFloat(double(sum[f]) + double(read[f]));
    }
}

inline void allpassOneByOne(const float* read, float* write, float* signal, float gain, int first, int frames) {
    const double a = gain;
    for (int f = first; f < frames; ++f) {
        const float y = roundToFloat(double(read[f]) - a * double(signal[f]));
        write[f] = roundToFloat(double(signal[f]) + a * double(y));
        signal[f] = y;
    }
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {
void combLanes(float* write, const float* read, const float* bus, float* sum, float gain, bool busFirst, int frames) {
    combOneByOne(write, read, bus, sum, gain, busFirst, 0, frames);
}
void allpassLanes(const float* read, float* write, float* signal, float gain, int frames) {
    allpassOneByOne(read, write, signal, gain, 0, frames);
}
}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/reverb_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "dsp/reverb_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Every value is a single-precision one held in a double lane, rounded where the frame-at-a-time
// code rounds. A stretch that reads ahead of its writes loads each vector's slots before it
// stores any: the loads of a vector come first, and later vectors read further ahead.
void CombLanes(float* write, const float* read, const float* bus, float* sum, float gain, bool busFirst, int frames) {
    int f = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const int n = int(hn::Lanes(dd));
    const auto g = hn::Set(dd, double(gain));
    for (; f + n <= frames; f += n) {
        const auto r = hn::PromoteTo(dd, hn::LoadU(df, read + f));
        const auto b = hn::PromoteTo(dd, hn::LoadU(df, bus + f));
        const auto s = hn::PromoteTo(dd, hn::LoadU(df, sum + f));
        hn::StoreU(hn::DemoteTo(df, hn::Mul(busFirst ? hn::Add(b, r) : hn::Add(r, b), g)), df, write + f);
        hn::StoreU(hn::DemoteTo(df, hn::Add(s, r)), df, sum + f);
    }
#endif
    combOneByOne(write, read, bus, sum, gain, busFirst, f, frames);
}

void AllpassLanes(const float* read, float* write, float* signal, float gain, int frames) {
    int f = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const int n = int(hn::Lanes(dd));
    const auto a = hn::Set(dd, double(gain));
    for (; f + n <= frames; f += n) {
        const auto r = hn::PromoteTo(dd, hn::LoadU(df, read + f));
        const auto x = hn::PromoteTo(dd, hn::LoadU(df, signal + f));
        const auto y = hn::PromoteTo(dd, hn::DemoteTo(df, hn::Sub(r, hn::Mul(a, x))));
        hn::StoreU(hn::DemoteTo(df, hn::Add(x, hn::Mul(a, y))), df, write + f);
        hn::StoreU(hn::DemoteTo(df, y), df, signal + f);
    }
#endif
    allpassOneByOne(read, write, signal, gain, f, frames);
}

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(CombLanes);
HWY_EXPORT(AllpassLanes);

void combLanes(float* write, const float* read, const float* bus, float* sum, float gain, bool busFirst, int frames) {
    HWY_DYNAMIC_DISPATCH(CombLanes)(write, read, bus, sum, gain, busFirst, frames);
}

void allpassLanes(const float* read, float* write, float* signal, float gain, int frames) {
    HWY_DYNAMIC_DISPATCH(AllpassLanes)(read, write, signal, gain, frames);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
