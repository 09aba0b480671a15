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
#include "base/run_lanes-inl.h"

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
        auto c = l.coefficients(loadTaps(l.di64, data, p, step));
        auto z = l.zOf(pos);
        for (; j + 2 * n <= frames; j += n) {
            p += stride;
            pos = hn::Add(pos, inc);
            const auto cNext = l.coefficients(loadTaps(l.di64, data, p, step));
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
        auto cLeft = l.coefficients(loadTaps(l.di64, left, p, step));
        auto cRight = l.coefficients(loadTaps(l.di64, right, p, step));
        auto z = l.zOf(pos);
        for (; j + 2 * n <= frames; j += n) {
            p += stride;
            pos = hn::Add(pos, inc);
            const auto cLeftNext = l.coefficients(loadTaps(l.di64, left, p, step));
            const auto cRightNext = l.coefficients(loadTaps(l.di64, right, p, step));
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
