// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has.
#if defined(ZUMQ_NO_HIGHWAY)
// A build without Highway has the frame-at-a-time forms only, as its one path "scalar".
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/interpolator.h"
#include "base/sample_run.h"

namespace zumq {

void interpolateRun(const int16_t* data, Fixed32 p, Fixed32 step, float level, float gain, float* out, int frames) {
    for (int j = 0; j < frames; ++j, p += step) {
        const uint32_t i = integerPart(p);
        const float y = interpolate4(float(data[i - 1]), float(data[i]), float(data[i + 1]), float(data[i + 2]),
                                     fractionPart(p));
        out[j] = roundToFloat(double(y) * double(level) * double(gain));
    }
}

void interpolateRunStereo(const int16_t* left, const int16_t* right, Fixed32 position, Fixed32 step, float level,
                          float gain, float* outLeft, float* outRight, int frames) {
    interpolateRun(left, position, step, level, gain, outLeft, frames);
    interpolateRun(right, position, step, level, gain, outRight, frames);
}

bool selectSimdPath(const char* name) {
    return name == nullptr || *name == '\0' || std::strcmp(name, "scalar") == 0;
}

bool selectSimdPathFromEnvironment(const char* program) {
    const char* name = std::getenv("ZUMQ_SIMD");
    if (selectSimdPath(name)) return true;
    std::fprintf(stderr, "%s: ZUMQ_SIMD=%s: this build has only the path scalar\n", program, name);
    return false;
}

const char* simdPathName() { return "SCALAR"; }

}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "base/sample_run.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "base/sample_run.h"
#include "base/interpolator.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The frame-at-a-time form, for the frames that do not fill a vector.
inline void interpolateFrames(const int16_t* data, Fixed32 p, Fixed32 step, float level, float gain, float* out,
                              int frames) {
    for (int j = 0; j < frames; ++j, p += step) {
        const uint32_t i = integerPart(p);
        const float y = interpolate4(float(data[i - 1]), float(data[i]), float(data[i + 1]), float(data[i + 2]),
                                     fractionPart(p));
        out[j] = roundToFloat(double(y) * double(level) * double(gain));
    }
}

#if HWY_TARGET == HWY_SCALAR
// Highway 1.0.3 has no SSE2 target: a machine without SSSE3 runs its one-lane target, which
// keeps the frame-at-a-time code.
void InterpolateRun(const int16_t* data, Fixed32 p, Fixed32 step, float level, float gain, float* out, int frames) {
    interpolateFrames(data, p, step, level, gain, out, frames);
}
void InterpolateRunStereo(const int16_t* left, const int16_t* right, Fixed32 p, Fixed32 step, float level,
                          float gain, float* outLeft, float* outRight, int frames) {
    interpolateFrames(left, p, step, level, gain, outLeft, frames);
    interpolateFrames(right, p, step, level, gain, outRight, frames);
}
#else
// Every lane's four taps [ym1 y0 y1 y2] as one 64-bit word, read at the frames' positions p,
// p + step, ... One 64-bit load per lane joined in registers is cheaper than a gather: a 128-bit
// target has no gather instruction (Highway emulates it through memory), and on AVX2 four loads
// beat the gather instruction. The addresses come from the scalar position, so no lane is
// extracted from a vector. The 512-bit target keeps the gather.
template <class D>
HWY_INLINE hn::Vec<D> loadTaps(D di64, const int16_t* data, Fixed32 p, Fixed32 step,
                               hn::Vec<hn::RebindToUnsigned<D>> pos) {
    const hn::Full64<int64_t> d1;
    const auto tapsAt = [&](Fixed32 q) {
        return hn::LoadU(d1, reinterpret_cast<const int64_t*>(data + integerPart(q) - 1));
    };
    if constexpr (hn::MaxLanes(di64) == 2) {
        return hn::Combine(di64, tapsAt(p + step), tapsAt(p));
    } else if constexpr (hn::MaxLanes(di64) == 4) {
        const hn::Half<D> dh;
        const Fixed32 p2 = p + 2 * step;
        return hn::Combine(di64, hn::Combine(dh, tapsAt(p2 + step), tapsAt(p2)),
                           hn::Combine(dh, tapsAt(p + step), tapsAt(p)));
    } else {
        const hn::RebindToUnsigned<D> du64;
        const auto offsets = hn::Sub(hn::ShiftLeft<1>(hn::ShiftRight<32>(pos)), hn::Set(du64, 2));  // bytes to p - 1
        return hn::GatherOffset(di64, reinterpret_cast<const int64_t*>(data), hn::BitCast(di64, offsets));
    }
}

// The operations of interpolate4 and fetchSample lane by lane, in their order, with three kinds
// of shortcut that change no bit: the pair sums are sums of two 16-bit integers, exact in int32, so
// their rounding to single precision is skipped; a fused multiply-add stands only where its
// product is exact in double (two factors of at most 24 significant bits: the pair sums times the
// single-precision coefficients, c3 times z), where it rounds as the separate operations do; and
// y * level * gain is y * (level * gain): both products of two floats are exact in double, so
// either order is the exact y * level * gain rounded once to double.
template <class D>
struct RunLanes {
    D dd;
    hn::RebindToUnsigned<D> du64;
    hn::RebindToSigned<D> di64;
    hn::Repartition<int32_t, D> di32;  // two int32 per double lane
    hn::Rebind<int32_t, D> di32h;     // one int32 per double lane
    hn::Rebind<float, D> df32;

    // Moves the even int32 lanes to the lower half and the odd ones to the upper: one permutation
    // in place of two per half.
    decltype(hn::SetTableIndices(di32, static_cast<const int32_t*>(nullptr))) evensThenOdds = [this] {
        HWY_ALIGN int32_t order[hn::MaxLanes(di32)];
        const size_t half = hn::Lanes(di32) / 2;
        for (size_t k = 0; k < half; ++k) order[k] = int32_t(2 * k), order[half + k] = int32_t(2 * k + 1);
        return hn::SetTableIndices(di32, order);
    }();

    HWY_INLINE hn::Vec<D> roundF(hn::Vec<D> x) const { return hn::PromoteTo(dd, hn::DemoteTo(df32, x)); }
    // The even and the odd int32 lanes of v as doubles.
    HWY_INLINE void evensAndOdds(hn::Vec<decltype(di32)> v, hn::Vec<D>& evens, hn::Vec<D>& odds) const {
        const auto sorted = hn::TableLookupLanes(v, evensThenOdds);
        evens = hn::PromoteTo(dd, hn::LowerHalf(di32h, sorted));
        odds = hn::PromoteTo(dd, hn::UpperHalf(di32h, sorted));
    }
    // z of every lane's fraction, the unsigned 32-bit value through the signed conversion.
    HWY_INLINE hn::Vec<D> zOf(hn::Vec<decltype(du64)> pos) const {
        using namespace interpolator;
        const auto pos32 = hn::BitCast(di32, pos);
        const auto low = hn::LowerHalf(di32h, hn::TableLookupLanes(pos32, evensThenOdds));
        const auto frac = hn::Xor(low, hn::Set(di32h, INT32_MIN));
        const auto fraction = hn::Add(hn::PromoteTo(dd, frac), hn::Set(dd, 2147483648.0));
        const auto z = roundF(hn::Mul(fraction, hn::Set(dd, kFractionScale)));
        return roundF(hn::Sub(z, hn::Set(dd, 0.5)));
    }
    struct Coefficients {
        hn::Vec<D> c3, c2, c1, c0;
    };
    // The cubic's coefficients of every lane from its taps.
    HWY_INLINE Coefficients coefficients(hn::Vec<decltype(di64)> taps) const {
        using namespace interpolator;
        const auto w = hn::BitCast(di32, taps);
        const auto a = hn::ShiftRight<16>(hn::ShiftLeft<16>(w));  // ym1, y1
        const auto b = hn::Shuffle2301(hn::ShiftRight<16>(w));    // y2, y0
        const auto e = hn::Add(a, b), o = hn::Sub(b, a);           // even2, even1 and odd2, -odd1
        hn::Vec<D> even2, even1, odd2, negOdd1;
        evensAndOdds(e, even2, even1);
        evensAndOdds(o, odd2, negOdd1);
        const auto c3 = roundF(hn::MulAdd(odd2, hn::Set(dd, kC3Outer), hn::Mul(negOdd1, hn::Set(dd, kC3Inner))));
        const auto c2 = roundF(hn::MulSub(even2, hn::Set(dd, kC2Outer), hn::Mul(even1, hn::Set(dd, kC2Inner))));
        const auto c1 = roundF(hn::MulSub(odd2, hn::Set(dd, kC1Outer), hn::Mul(negOdd1, hn::Set(dd, kC1Inner))));
        const auto c0 = roundF(hn::MulAdd(even2, hn::Set(dd, kC0Outer), hn::Mul(even1, hn::Set(dd, kC0Inner))));
        return {c3, c2, c1, c0};
    }
    // The cubic at z times level * gain, rounded to single precision.
    HWY_INLINE hn::Vec<decltype(df32)> scaledSample(const Coefficients& c, hn::Vec<D> z,
                                                    hn::Vec<D> levelGain) const {
        auto t = hn::MulAdd(c.c3, z, c.c2);
        t = hn::Add(hn::Mul(t, z), c.c1);
        t = hn::Add(hn::Mul(t, z), c.c0);
        return hn::DemoteTo(df32, hn::Mul(roundF(t), levelGain));
    }
    HWY_INLINE hn::Vec<decltype(du64)> firstPositions(Fixed32 p, Fixed32 step) const {
        HWY_ALIGN uint64_t start[hn::MaxLanes(du64)];
        for (size_t k = 0; k < hn::Lanes(du64); ++k) start[k] = p + uint64_t(k) * step;
        return hn::Load(du64, start);
    }
};

// The positions of the lanes go along twice: as a vector for z and as the first lane's scalar
// position for the loads' addresses. Each vector's result waits on one long chain of dependent
// operations; the loop is written as a pipeline, the next vector's taps, coefficients and z before
// this vector's cubic, so that the out-of-order core finds the independent work first instead of
// filling its queues with operations that wait.
void InterpolateRun(const int16_t* data, Fixed32 p, Fixed32 step, float level, float gain, float* out, int frames) {
    const RunLanes<hn::ScalableTag<double>> l{};
    const int n = int(hn::Lanes(l.dd));
    auto pos = l.firstPositions(p, step);
    const Fixed32 stride = uint64_t(n) * step;
    const auto inc = hn::Set(l.du64, stride);
    const auto levelGain = hn::Set(l.dd, double(level) * double(gain));
    int j = 0;
    if (frames >= n) {
        auto c = l.coefficients(loadTaps(l.di64, data, p, step, pos));
        auto z = l.zOf(pos);
        for (; j + 2 * n <= frames; j += n) {
            p += stride;
            pos = hn::Add(pos, inc);
            const auto cNext = l.coefficients(loadTaps(l.di64, data, p, step, pos));
            const auto zNext = l.zOf(pos);
            hn::StoreU(l.scaledSample(c, z, levelGain), l.df32, out + j);
            c = cNext;
            z = zNext;
        }
        hn::StoreU(l.scaledSample(c, z, levelGain), l.df32, out + j);
        j += n;
        p += stride;
    }
    interpolateFrames(data, p, step, level, gain, out + j, frames - j);
}

// Both channels of a stereo sample at the same positions: the taps' addresses and z once for both;
// the same pipeline as InterpolateRun.
void InterpolateRunStereo(const int16_t* left, const int16_t* right, Fixed32 p, Fixed32 step, float level,
                          float gain, float* outLeft, float* outRight, int frames) {
    const RunLanes<hn::ScalableTag<double>> l{};
    const int n = int(hn::Lanes(l.dd));
    auto pos = l.firstPositions(p, step);
    const Fixed32 stride = uint64_t(n) * step;
    const auto inc = hn::Set(l.du64, stride);
    const auto levelGain = hn::Set(l.dd, double(level) * double(gain));
    int j = 0;
    if (frames >= n) {
        auto cLeft = l.coefficients(loadTaps(l.di64, left, p, step, pos));
        auto cRight = l.coefficients(loadTaps(l.di64, right, p, step, pos));
        auto z = l.zOf(pos);
        for (; j + 2 * n <= frames; j += n) {
            p += stride;
            pos = hn::Add(pos, inc);
            const auto cLeftNext = l.coefficients(loadTaps(l.di64, left, p, step, pos));
            const auto cRightNext = l.coefficients(loadTaps(l.di64, right, p, step, pos));
            const auto zNext = l.zOf(pos);
            hn::StoreU(l.scaledSample(cLeft, z, levelGain), l.df32, outLeft + j);
            hn::StoreU(l.scaledSample(cRight, z, levelGain), l.df32, outRight + j);
            cLeft = cLeftNext;
            cRight = cRightNext;
            z = zNext;
        }
        hn::StoreU(l.scaledSample(cLeft, z, levelGain), l.df32, outLeft + j);
        hn::StoreU(l.scaledSample(cRight, z, levelGain), l.df32, outRight + j);
        j += n;
        p += stride;
    }
    interpolateFrames(left, p, step, level, gain, outLeft + j, frames - j);
    interpolateFrames(right, p, step, level, gain, outRight + j, frames - j);
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zumq {

HWY_EXPORT(InterpolateRun);
HWY_EXPORT(InterpolateRunStereo);

void interpolateRun(const int16_t* data, Fixed32 position, Fixed32 step, float level, float gain, float* out,
                    int frames) {
    HWY_DYNAMIC_DISPATCH(InterpolateRun)(data, position, step, level, gain, out, frames);
}

void interpolateRunStereo(const int16_t* left, const int16_t* right, Fixed32 position, Fixed32 step, float level,
                          float gain, float* outLeft, float* outRight, int frames) {
    HWY_DYNAMIC_DISPATCH(InterpolateRunStereo)(left, right, position, step, level, gain, outLeft, outRight, frames);
}

namespace {
struct SimdPath {
    const char* name;
    int64_t target;
};
constexpr SimdPath kSimdPaths[] = {
    {"avx512", HWY_AVX3}, {"avx2", HWY_AVX2}, {"sse4", HWY_SSE4}, {"ssse3", HWY_SSSE3}, {"scalar", HWY_SCALAR}};
}  // namespace

bool selectSimdPath(const char* name) {
    hwy::SetSupportedTargetsForTest(0);  // back to what the machine has
    if (name == nullptr || *name == '\0') return true;
    for (const SimdPath& path : kSimdPaths) {
        if (std::strcmp(name, path.name) != 0) continue;
        if ((hwy::SupportedTargets() & path.target) == 0) return false;
        hwy::SetSupportedTargetsForTest(path.target);
        return true;
    }
    return false;
}

bool selectSimdPathFromEnvironment(const char* program) {
    const char* name = std::getenv("ZUMQ_SIMD");
    if (selectSimdPath(name)) return true;
    std::fprintf(stderr, "%s: ZUMQ_SIMD=%s: not one of scalar, ssse3, sse4, avx2, avx512 that this machine runs\n",
                 program, name);
    return false;
}

const char* simdPathName() {
    const int64_t targets = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(targets & -targets);  // the better targets have the lower bits
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
