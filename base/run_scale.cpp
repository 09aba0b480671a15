// One source for every instruction set, as base/sample_run.cpp.
#ifndef ZUMQ_RUN_SCALE_FRAMES
#define ZUMQ_RUN_SCALE_FRAMES  // once, although Highway includes the file once per target
#include "base/run_scale.h"

namespace zumq {

// The frame reference over a run: the form of a build without Highway and of Highway's one-lane
// target.
inline bool scaleFramesTwice(const float* x, float first, float second, float* out, int frames) {
    bool finite = true;
    for (int f = 0; f < frames; ++f) {
        out[f] = scaledTwiceFrame(x[f], first, second);
        finite = finite && isFiniteF(out[f]);
    }
    return finite;
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {

bool scaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    return scaleFramesTwice(x, first, second, out, frames);
}

}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "base/run_scale.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/run_lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
bool ScaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    return scaleFramesTwice(x, first, second, out, frames);
}
#else
// The product of two floats is exact in double (at most 48 significant bits, exponents far inside
// double's range), so rounding it once to single precision is the single-precision product: the
// lanes multiply in single precision, twice as many a vector.
bool ScaleRunTwice(const float* x, float first, float second, float* out, int frames) {
    bool finite = true;
    forEachVector(hn::ScalableTag<float>(), frames, [&](auto df, int f) HWY_ATTR {
        const auto y = hn::Mul(hn::Set(df, second), hn::Mul(hn::LoadU(df, x + f), hn::Set(df, first)));
        finite = finite & hn::AllTrue(df, hn::IsFinite(y));
        hn::StoreU(y, df, out + f);
    });
    return finite;
}
#endif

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
