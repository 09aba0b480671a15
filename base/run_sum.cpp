// One source for every instruction set, as base/sample_run.cpp.
#ifndef ZUMQ_RUN_SUM_FRAMES
#define ZUMQ_RUN_SUM_FRAMES  // once, although Highway includes the file once per target
#include "base/run_sum.h"

namespace zumq {

// The frame references over a run: the form of a build without Highway and of Highway's one-lane
// target.
inline void addFrames(float* sum, const float* x, int frames) {
    for (int f = 0; f < frames; ++f) sum[f] = addedFrame(sum[f], x[f]);
}
inline void addScaledFrames(float* sum, const float* x, float scale, int frames) {
    for (int f = 0; f < frames; ++f) sum[f] = scaledAddedFrame(sum[f], x[f], scale);
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {

void addRunInto(float* sum, const float* x, int frames) { addFrames(sum, x, frames); }
void addScaledRunInto(float* sum, const float* x, float scale, int frames) { addScaledFrames(sum, x, scale, frames); }

}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "base/run_sum.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/run_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void AddRunInto(float* sum, const float* x, int frames) { addFrames(sum, x, frames); }
void AddScaledRunInto(float* sum, const float* x, float scale, int frames) { addScaledFrames(sum, x, scale, frames); }
#else
// The double sum of two floats rounded to single precision is the single-precision sum: a
// rounding to 53 bits before one to 24 never changes the result of an addition, since 53 >= 2 * 24
// + 2 (the double rounding of a sum is innocuous at that precision; a sum that lands below the
// smallest normal float is exact in both). So the lanes add in single precision, twice as many a
// vector; NaNs pass as the widening and narrowing pass them.
void AddRunInto(float* sum, const float* x, int frames) {
    forEachVector(hn::ScalableTag<float>(), frames, [&](auto df, int f) HWY_ATTR {
        hn::StoreU(hn::Add(hn::LoadU(df, sum + f), hn::LoadU(df, x + f)), df, sum + f);
    });
}

// Here the sum of a float and a product of two floats (exact in double) is rounded once, which
// single precision cannot do: the lanes hold doubles.
void AddScaledRunInto(float* sum, const float* x, float scale, int frames) {
    forEachVector(hn::ScalableTag<double>(), frames, [&](auto dd, int f) HWY_ATTR {
        const hn::Rebind<float, decltype(dd)> df;
        const auto product = hn::Mul(hn::PromoteTo(dd, hn::LoadU(df, x + f)), hn::Set(dd, double(scale)));
        hn::StoreU(hn::DemoteTo(df, hn::Add(hn::PromoteTo(dd, hn::LoadU(df, sum + f)), product)), df, sum + f);
    });
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(AddRunInto);
HWY_EXPORT(AddScaledRunInto);

void addRunInto(float* sum, const float* x, int frames) { HWY_DYNAMIC_DISPATCH(AddRunInto)(sum, x, frames); }

void addScaledRunInto(float* sum, const float* x, float scale, int frames) {
    HWY_DYNAMIC_DISPATCH(AddScaledRunInto)(sum, x, scale, frames);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
