// One source for every instruction set, as base/sample_run.cpp.
#if defined(ZUMQ_NO_HIGHWAY)
#include "base/numeric.h"
#include "base/run_sum.h"

namespace zumq {

void addRunInto(float* sum, const float* x, int frames) {
    for (int f = 0; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]));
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

// Widening a float to double is exact and the double sum is rounded once to single precision,
// lane by lane as the scalar code does.
void AddRunInto(float* sum, const float* x, int frames) {
    int f = 0;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<double> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const int n = int(hn::Lanes(dd));
    for (; f + n <= frames; f += n) {
        const auto total = hn::Add(hn::PromoteTo(dd, hn::LoadU(df, sum + f)), hn::PromoteTo(dd, hn::LoadU(df, x + f)));
        hn::StoreU(hn::DemoteTo(df, total), df, sum + f);
    }
#endif
    for (; f < frames; ++f) sum[f] = roundToFloat(double(sum[f]) + double(x[f]));
}

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(AddRunInto);

void addRunInto(float* sum, const float* x, int frames) { HWY_DYNAMIC_DISPATCH(AddRunInto)(sum, x, frames); }

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
