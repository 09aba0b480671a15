// One source for every instruction set, as base/sample_run.cpp.
#if defined(ZUMQ_NO_HIGHWAY)
#include "base/numeric.h"
#include "base/run_scale.h"

namespace zumq {

bool scaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    bool finite = true;
    for (int f = 0; f < frames; ++f) {
        out[f] = roundToFloat(double(second) * double(roundToFloat(double(x[f]) * double(first))));
        finite = finite && isFiniteF(out[f]);
    }
    return finite;
}

}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "base/run_scale.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/numeric.h"
#include "base/run_scale.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The product of two floats is exact in double (at most 48 significant bits, exponents far inside
// double's range), so rounding it once to single precision is the single-precision product: the
// lanes multiply in single precision, twice as many a vector.
bool ScaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    int f = 0;
    bool finite = true;
#if HWY_TARGET != HWY_SCALAR
    const hn::ScalableTag<float> df;
    const int n = int(hn::Lanes(df));
    const auto firstV = hn::Set(df, first), secondV = hn::Set(df, second);
    auto notFinite = hn::Zero(df);
    for (; f + n <= frames; f += n) {
        const auto y = hn::Mul(secondV, hn::Mul(hn::LoadU(df, x + f), firstV));
        notFinite = hn::Or(notFinite, hn::VecFromMask(df, hn::Not(hn::IsFinite(y))));
        hn::StoreU(y, df, out + f);
    }
    finite = hn::AllFalse(df, hn::MaskFromVec(notFinite));
#endif
    for (; f < frames; ++f) {
        out[f] = roundToFloat(double(second) * double(roundToFloat(double(x[f]) * double(first))));
        finite = finite && isFiniteF(out[f]);
    }
    return finite;
}

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(ScaleRunTwice);

bool scaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    return HWY_DYNAMIC_DISPATCH(ScaleRunTwice)(x, first, second, out, frames);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
