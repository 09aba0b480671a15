// Google Highway 1.0.3, one source compiled for every x86 target, chosen at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "highway_kernel.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

#include "coefficients.h"
#include "sample_kernel.h"

HWY_BEFORE_NAMESPACE();
namespace kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// Highway 1.0.3 has no SSE2 target: a machine without SSSE3 runs its one-lane scalar target, where
// the lane-pair shuffles do not exist; it takes the plain scalar form.
void SampleKernel(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    referenceScalar(d, p, step, level, gain, out, frames);
}
#else
// The four taps of every lane as one 64-bit word. A 128-bit target has no gather instruction and
// Highway's emulation goes through memory; two loads joined in registers are cheaper there.
template <class D>
HWY_INLINE hn::Vec<D> gatherTaps(D di64, const int16_t* d, hn::Vec<D> offsets) {
    if constexpr (hn::MaxLanes(di64) == 2) {
        const hn::Full64<int64_t> d1;
        const auto* base = reinterpret_cast<const uint8_t*>(d);
        const auto lo = hn::LoadU(d1, reinterpret_cast<const int64_t*>(base + hn::GetLane(offsets)));
        const auto hi = hn::LoadU(d1, reinterpret_cast<const int64_t*>(base + hn::GetLane(hn::Shuffle01(offsets))));
        return hn::Combine(di64, hi, lo);
    } else {
        return hn::GatherOffset(di64, reinterpret_cast<const int64_t*>(d), offsets);
    }
}

void SampleKernel(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    const hn::ScalableTag<double> dd;
    const hn::RebindToUnsigned<decltype(dd)> du64;
    const hn::RebindToSigned<decltype(dd)> di64;
    const hn::Repartition<int32_t, decltype(dd)> di32;  // two int32 per double lane
    const hn::Rebind<int32_t, decltype(dd)> di32h;     // one int32 per double lane
    const hn::Rebind<float, decltype(dd)> df32;
    const size_t n = hn::Lanes(dd);
    HWY_ALIGN uint64_t start[hn::MaxLanes(du64)];
    for (size_t k = 0; k < n; ++k) start[k] = p + k * step;
    auto pos = hn::Load(du64, start);
    const auto inc = hn::Set(du64, n * step);
    const auto levelV = hn::Set(dd, double(level)), gainV = hn::Set(dd, double(gain));
    const auto roundF = [&](hn::Vec<decltype(dd)> x) { return hn::PromoteTo(dd, hn::DemoteTo(df32, x)); };
    const auto toDouble = [&](hn::Vec<decltype(di32)> v) { return hn::PromoteTo(dd, hn::LowerHalf(di32h, v)); };
    for (int f = 0; f < frames; f += int(n)) {
        const auto offsets = hn::BitCast(di64, hn::Sub(hn::ShiftLeft<1>(hn::ShiftRight<32>(pos)), hn::Set(du64, 2)));
        const auto w = hn::BitCast(di32, gatherTaps(di64, d, offsets));
        const auto a = hn::ShiftRight<16>(hn::ShiftLeft<16>(w));  // ym1, y1
        const auto b = hn::Shuffle2301(hn::ShiftRight<16>(w));    // y2, y0
        const auto e = hn::Add(a, b), o = hn::Sub(b, a);
        const auto even2 = toDouble(hn::ConcatEven(di32, e, e)), even1 = toDouble(hn::ConcatOdd(di32, e, e));
        const auto odd2 = toDouble(hn::ConcatEven(di32, o, o)), negOdd1 = toDouble(hn::ConcatOdd(di32, o, o));
        const auto pos32 = hn::BitCast(di32, pos);
        const auto frac = hn::Xor(hn::LowerHalf(di32h, hn::ConcatEven(di32, pos32, pos32)), hn::Set(di32h, INT32_MIN));
        const auto fraction = hn::Add(hn::PromoteTo(dd, frac), hn::Set(dd, kTwo31));
        auto z = roundF(hn::Mul(fraction, hn::Set(dd, k::kFractionScale)));
        z = roundF(hn::Sub(z, hn::Set(dd, 0.5)));
        const auto c3 = roundF(hn::MulAdd(odd2, hn::Set(dd, k::kC3Outer), hn::Mul(negOdd1, hn::Set(dd, k::kC3Inner))));
        const auto c2 = roundF(hn::MulSub(even2, hn::Set(dd, k::kC2Outer), hn::Mul(even1, hn::Set(dd, k::kC2Inner))));
        const auto c1 = roundF(hn::MulSub(odd2, hn::Set(dd, k::kC1Outer), hn::Mul(negOdd1, hn::Set(dd, k::kC1Inner))));
        const auto c0 = roundF(hn::MulAdd(even2, hn::Set(dd, k::kC0Outer), hn::Mul(even1, hn::Set(dd, k::kC0Inner))));
        auto t = hn::MulAdd(c3, z, c2);  // c3 z is exact
        t = hn::Add(hn::Mul(t, z), c1);
        t = hn::Add(hn::Mul(t, z), c0);
        const auto y = roundF(t);
        hn::StoreU(hn::DemoteTo(df32, hn::Mul(hn::Mul(y, levelV), gainV)), df32, out + f);
        pos = hn::Add(pos, inc);
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kernels {
HWY_EXPORT(SampleKernel);
void highwayDispatched(const int16_t* d, uint64_t p, uint64_t step, float level, float gain, float* out, int frames) {
    HWY_DYNAMIC_DISPATCH(SampleKernel)(d, p, step, level, gain, out, frames);
}
}  // namespace kernels
#endif
