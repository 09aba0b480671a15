// Micro-benchmarks of the render path: one frame of each speed workload, and the voice kernels
// that dominate its profile. The realtime factors of whole renders come from
// scripts/bench.sh (zumq-render --stats); these isolate the pieces between two such runs.
//   build/zumq_bench [--benchmark_filter=REGEX]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/interpolator.h"
#include "bench/fixtures/workload_modules.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "synth/soft_clipper.h"
#include "synth/voice_filter.h"
#include "tools/file_io/module_file.h"

namespace {

using namespace zumq;

// Frames per second of audio for the named workload; items are frames, so the reported rate
// over 44100 is the realtime factor of that load.
void renderWorkload(benchmark::State& state, const std::string& name) {
    ModuleDescription module;
    workloadByName(name, module);
    auto engine = std::make_unique<EngineState>();
    std::string error;
    if (!prepareEngine(*engine, writeSongModule(module), error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    startPlayback(*engine);
    // The notes are held from the first row for 15 s: stay well inside them.
    constexpr int64_t kFramesHeld = 44100 * 10;
    int64_t frames = 0;
    for (auto _ : state) {
        renderFrame(*engine);
        benchmark::DoNotOptimize(engine->master.outLeft);
        if (++frames == kFramesHeld) {
            state.PauseTiming();
            releaseSong(*engine);
            prepareEngine(*engine, writeSongModule(module), error);
            startPlayback(*engine);
            frames = 0;
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
    releaseSong(*engine);
}

void BM_FrameHeaviest(benchmark::State& state) { renderWorkload(state, "heaviest"); }
void BM_FrameTypical(benchmark::State& state) { renderWorkload(state, "typical"); }
void BM_FrameSampleOnly(benchmark::State& state) { renderWorkload(state, "sample-only"); }
BENCHMARK(BM_FrameHeaviest);
BENCHMARK(BM_FrameTypical);
BENCHMARK(BM_FrameSampleOnly);

// Inputs that change every call, so that nothing is hoisted out of the loop.
struct Ramp {
    float value = 1234.5f;
    uint32_t fraction = 0x12345678u;
};

inline void advanceRamp(Ramp& ramp) {
    ramp.value = ramp.value > 30000.0f ? -30000.0f : ramp.value + 17.25f;
    ramp.fraction += 0x9E3779B9u;
}

void BM_Interpolate4(benchmark::State& state) {
    Ramp in;
    for (auto _ : state) {
        benchmark::DoNotOptimize(interpolate4(in.value, in.value + 1.0f, in.value - 2.0f, in.value * 0.5f, in.fraction));
        advanceRamp(in);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Interpolate4);

void BM_LadderStep(benchmark::State& state) {
    float ladder[5] = {};
    const LadderCoefficients k = ladderCoefficients(0.8f, 0.5f);
    Ramp in;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ladderStep(ladder, in.value, k, false));
        advanceRamp(in);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LadderStep);

void BM_SoftClip(benchmark::State& state) {
    Ramp in;
    for (auto _ : state) {
        benchmark::DoNotOptimize(softClip(in.value, 3.0f));
        advanceRamp(in);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftClip);

}  // namespace

BENCHMARK_MAIN();
