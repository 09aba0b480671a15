// One source for every instruction set, as base/sample_run.cpp.
#if defined(ZUMQ_NO_HIGHWAY)
#include "base/numeric.h"
#include "base/run_sum.h"

namespace zumq {

void addRunInto(float* sum, const float* x, int frames) {
    for (int f = 0; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]));
}

void addScaledRunInto(float* sum, const float* x, float scale, int frames) {
    for (int f = 0; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]) * double(scale));
}

}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "base/run_sum.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/numeric.h"
#include "base/run_sum.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The double sum of two floats rounded to single precision is the single-precision sum: a
// rounding to 53 bits before one to 24 never changes the result of an addition, since 53 >= 2 * 24
// + 2 (the double rounding of a sum is innocuous at that precision; a sum that lands below the
// smallest normal float is exact in both). So the lanes add in single precision, twice as many a
// vector; NaNs pass as the widening and narrowing pass them.
void AddRunInto(float* sum, const float* x, int frames) {
    int f = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> df;
    const int n = int(hn::Lanes(df));
    for (; f + n <= frames; f += n) hn::StoreU(hn::Add(hn::LoadU(df, sum + f), hn::LoadU(df, x + f)), df, sum + f);
#endif
    for (; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]));
}

// Here the sum of a float and a product of two floats (exact in double) is rounded once, which
// single precision cannot do: the lanes hold doubles.
void AddScaledRunInto(float* sum, const float* x, float scale, int frames) {
    int f = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const int n = int(hn::Lanes(dd));
    const auto s = hn::Set(dd, double(scale));
    for (; f + n <= frames; f += n) {
        const auto product = hn::Mul(hn::PromoteTo(dd, hn::LoadU(df, x + f)), s);
        hn::StoreU(hn::DemoteTo(df, hn::Add(hn::PromoteTo(dd, hn::LoadU(df, sum + f)), product)), df, sum + f);
    }
#endif
    for (; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]) * double(scale));
}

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
