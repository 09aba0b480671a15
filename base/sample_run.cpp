// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has.
#ifndef ZUMQ_SAMPLE_RUN_FRAMES
#define ZUMQ_SAMPLE_RUN_FRAMES  // once, although Highway includes the file once per target
#include "base/sample_run.h"

namespace zumq {

// Frames first .. frames - 1 by the frame reference: the form of a build without Highway and of
// Highway's one-lane target (Highway 1.0.3 has no SSE2 target: a machine without SSSE3 runs it).
inline void sampleFrames(const SampleRun& run, float* left, float* right, int first, int frames) {
    for (int j = first; j < frames; ++j) {
        const Fixed32 p = run.position + uint64_t(j) * run.step;
        left[j] = sampleFrame(run.left, p, run.level, run.gain);
        if (run.right != nullptr) right[j] = sampleFrame(run.right, p, run.level, run.gain);
    }
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
// A build without Highway has the frame references only, as its one path "scalar".
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zumq {

void interpolateRun(const SampleRun& run, float* left, float* right, int frames) {
    sampleFrames(run, left, right, 0, frames);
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

#include "base/run_lanes-inl.h"
#include "base/sample_run.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void InterpolateRun(const SampleRun& run, float* left, float* right, int frames) {
    sampleFrames(run, left, right, 0, frames);
}
#else
// The channels of a run, one or two; they share the positions. The second channel is spelt out
// (if constexpr) rather than a loop over an array, so that its vectors stay in registers.
template <size_t kChannels>
struct Channels {
    static_assert(kChannels == 1 || kChannels == 2, "one or two channels");
    const int16_t* left;
    const int16_t* right;
    float* outLeft;
    float* outRight;
};

// The first half of one vector of frames from position p on (pos: its lanes' positions): every
// channel's taps and coefficients, and z, which the channels share.
template <class D>
struct PreparedFrames {
    typename RunLanes<D>::Coefficients left, right;
    hn::Vec<D> z;
};
template <class D, size_t kChannels>
HWY_INLINE PreparedFrames<D> prepareFrames(const RunLanes<D>& l, Channels<kChannels> ch, Fixed32 p, Fixed32 step,
                                           hn::Vec<hn::RebindToUnsigned<D>> pos) {
    PreparedFrames<D> v;
    v.left = l.coefficients(loadTaps(l.di64, ch.left, p, step));
    if constexpr (kChannels == 2) v.right = l.coefficients(loadTaps(l.di64, ch.right, p, step));
    v.z = l.zOf(pos);
    return v;
}
// The second half: the cubic of every channel, scaled, stored at frame j.
template <class D, size_t kChannels>
HWY_INLINE void finishFrames(const RunLanes<D>& l, const PreparedFrames<D>& v, hn::Vec<D> levelGain,
                             Channels<kChannels> ch, int j) {
    hn::StoreU(rule::scaleSample(l, l.cubic(v.left, v.z), levelGain), l.df32, ch.outLeft + j);
    if constexpr (kChannels == 2)
        hn::StoreU(rule::scaleSample(l, l.cubic(v.right, v.z), levelGain), l.df32, ch.outRight + j);
}

// The positions of the lanes go along twice: as a vector for z and as the first lane's scalar
// position for the loads' addresses. Each vector's result waits on one long chain of dependent
// operations; the loop is written as a pipeline, the next vector's taps, coefficients and z before
// this vector's cubic, so that the out-of-order core finds the independent work first instead of
// filling its queues with operations that wait. The frames that do not fill a vector go through
// the same two halves on a one-lane tag.
template <size_t kChannels>
void interpolateChannels(const Channels<kChannels> ch, Fixed32 p, Fixed32 step, double levelGain, int frames) {
    const RunLanes<hn::ScalableTag<double>> l{};
    const int n = int(hn::Lanes(l.dd));
    int j = 0;
    if (frames >= n) {
        auto pos = l.firstPositions(p, step);
        const Fixed32 stride = uint64_t(n) * step;
        const auto inc = hn::Set(l.du64, stride);
        const auto scale = hn::Set(l.dd, levelGain);
        auto v = prepareFrames(l, ch, p, step, pos);
        for (; j + 2 * n <= frames; j += n) {
            p += stride;
            pos = hn::Add(pos, inc);
            const auto next = prepareFrames(l, ch, p, step, pos);
            finishFrames(l, v, scale, ch, j);
            v = next;
        }
        finishFrames(l, v, scale, ch, j);
        j += n;
        p += stride;
    }
    if (j == frames) return;
    const RunLanes<hn::CappedTag<double, 1>> one{};
    const auto scale = hn::Set(one.dd, levelGain);
    for (; j < frames; ++j, p += step) finishFrames(one, prepareFrames(one, ch, p, step, hn::Set(one.du64, p)), scale, ch, j);
}

void InterpolateRun(const SampleRun& run, float* left, float* right, int frames) {
    const double scale = levelGain(run.level, run.gain);
    if (run.right == nullptr)
        interpolateChannels(Channels<1>{run.left, nullptr, left, nullptr}, run.position, run.step, scale, frames);
    else
        interpolateChannels(Channels<2>{run.left, run.right, left, right}, run.position, run.step, scale, frames);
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

void interpolateRun(const SampleRun& run, float* left, float* right, int frames) {
    HWY_DYNAMIC_DISPATCH(InterpolateRun)(run, left, right, frames);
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
