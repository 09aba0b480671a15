// Compares the sample kernel's forms: bit identity against the rule on millions of random frames,
// then time stamp counter ticks per frame, every form in the same run on one (pinned) core.
#include <x86intrin.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <hwy/targets.h>

#include "sample_kernel.h"

using namespace kernels;

namespace {

struct Form {
    const char* name;
    SampleKernel kernel;
    bool runs;        // this CPU has the instructions
    int64_t highway;  // Highway target to force, 0 for none
};

bool has(const char* feature) {
    if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (std::strcmp(feature, "avx512") == 0)
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
               __builtin_cpu_supports("avx512vl");
    return true;
}

void run(const Form& form, const int16_t* d, uint64_t p, uint64_t s, float l, float g, float* o, int n) {
    if (form.highway != 0) hwy::SetSupportedTargetsForTest(form.highway);
    form.kernel(d, p, s, l, g, o, n);
}

float randomFloat(std::mt19937_64& rng, int minExp, int maxExp) {
    std::uniform_int_distribution<int> e(minExp, maxExp);
    std::uniform_real_distribution<double> m(1.0, 2.0);
    return float(std::ldexp(m(rng), e(rng)));
}

}  // namespace

int main(int argc, char** argv) {
    const long cases = argc > 1 ? std::stol(argv[1]) : 20000;
    std::vector<Form> forms = {
        {"today (engine, scalar+SSE2 pairs)", todayEngine, true, 0},
        {"intrinsics SSE2", intrinsicsSse2, true, 0},
        {"intrinsics AVX2 (gather)", intrinsicsAvx2, has("avx2"), 0},
        {"intrinsics AVX2 (4 loads)", intrinsicsAvx2NoGather, has("avx2"), 0},
        {"intrinsics AVX-512", intrinsicsAvx512, has("avx512"), 0},
        {"xsimd SSE2", xsimdSse2, true, 0},
        {"xsimd AVX2+FMA", xsimdAvx2, has("avx2"), 0},
        {"xsimd AVX-512BW", xsimdAvx512, has("avx512"), 0},
        {"Highway SCALAR target", highwayDispatched, true, HWY_SCALAR},
        {"Highway SSSE3 target", highwayDispatched, true, HWY_SSSE3},
        {"Highway SSE4 target", highwayDispatched, __builtin_cpu_supports("sse4.2"), HWY_SSE4},
        {"Highway AVX2 target", highwayDispatched, has("avx2"), HWY_AVX2},
        {"Highway AVX3 target", highwayDispatched, has("avx512"), HWY_AVX3},
    };
    std::mt19937_64 rng(12345);
    constexpr int kData = 1 << 16, kFrames = 256;
    std::vector<int16_t> data(kData);
    std::vector<float> want(kFrames), got(kFrames);
    std::vector<long> mismatches(forms.size(), 0);

    // 1. Bit identity: random data (full range, small values, constant runs), positions, steps, levels, gains.
    for (long c = 0; c < cases; ++c) {
        if (c % 64 == 0) {
            const int kind = int(rng() % 3);
            for (auto& x : data)
                x = kind == 0 ? int16_t(rng()) : kind == 1 ? int16_t(int(rng() % 7) - 3) : int16_t(c & 1 ? 32767 : -32768);
        }
        const uint64_t step = rng() % 3 == 0 ? rng() % (uint64_t(1) << 32) : rng() % (uint64_t(24) << 32);
        const uint64_t span = step * kFrames + (uint64_t(4) << 32);
        const uint64_t p = (uint64_t(1) << 32) + rng() % ((uint64_t(kData - 4) << 32) - span);
        const float level = rng() % 4 == 0 ? 1.0f : randomFloat(rng, -12, -1);
        const float gain = randomFloat(rng, -6, 2);
        referenceScalar(data.data(), p, step, level, gain, want.data(), kFrames);
        for (size_t k = 0; k < forms.size(); ++k) {
            if (!forms[k].runs) continue;
            std::fill(got.begin(), got.end(), -1.0f);
            run(forms[k], data.data(), p, step, level, gain, got.data(), kFrames);
            for (int f = 0; f < kFrames; ++f)
                if (std::bit_cast<uint32_t>(got[f]) != std::bit_cast<uint32_t>(want[f])) ++mismatches[k];
        }
    }

    // Core cycles per tick: a chain of dependent adds takes one core cycle per add.
    {
        double best = 1e30;
        for (int r = 0; r < 21; ++r) {
            uint64_t x = r;
            const uint64_t t0 = __rdtsc();
            for (int i = 0; i < 10000000; ++i) asm volatile("add $1, %0" : "+r"(x));
            best = std::min(best, double(__rdtsc() - t0));
        }
        std::printf("core cycles per TSC tick: %.3f (10M dependent adds in %.0f ticks)\n", 1e7 / best, best);
    }
    // 2. Ticks per frame: the best of 51 repetitions of 4096 frames of one voice at a step near 1.
    constexpr int kTimed = 4096;
    std::vector<float> out(kTimed);
    for (auto& x : data) x = int16_t(rng());
    std::printf("%ld random stretches x %d frames = %ld frames per form\n", cases, kFrames, cases * kFrames);
    // Interleaved rounds, so that a busy spell of the machine hits every form alike; the best of all.
    std::vector<double> best(forms.size(), 1e30);
    for (int round = 0; round < 15; ++round)
        for (size_t k = 0; k < forms.size(); ++k) {
            if (!forms[k].runs) continue;
            for (int r = 0; r < 15; ++r) {
                const uint64_t t0 = __rdtsc();
                run(forms[k], data.data(), uint64_t(100) << 32, uint64_t(0x1'2345'6789), 0.8f, 1.25f, out.data(), kTimed);
                best[k] = std::min(best[k], double(__rdtsc() - t0) / kTimed);
            }
        }
    std::printf("%-36s %12s %14s\n", "form", "mismatches", "TSC ticks/frame");
    for (size_t k = 0; k < forms.size(); ++k) {
        if (!forms[k].runs) std::printf("%-36s %12s %14s\n", forms[k].name, "-", "(no ISA here)");
        else std::printf("%-36s %12ld %14.2f\n", forms[k].name, mismatches[k], best[k]);
    }
    return 0;
}
