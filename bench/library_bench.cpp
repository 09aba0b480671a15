// libzumq's costs on the embedded song, one core: opening a song, rendering through the C
// interface, the lengths, and seeks forward, backward from the start and from a checkpoint.
// Items are frames of audio, so an items rate over 44100 is a realtime factor.
//   build/zumq_bench --benchmark_filter=Library

#include <zumq/zumq.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "song/embedded_song.h"

namespace {

constexpr uint64_t kSecond = 44100;

zumq_song* openEmbedded() { return zumq_song_open(zumq::embeddedSongData(), zumq::embeddedSongSize(), nullptr, 0); }

void LibraryOpenClose(benchmark::State& state) {
    for (auto _ : state) zumq_song_close(openEmbedded());
}
BENCHMARK(LibraryOpenClose)->Unit(benchmark::kMillisecond);

void LibraryRender(benchmark::State& state) {
    zumq_song* song = openEmbedded();
    std::vector<int16_t> frames(2 * 1024);
    for (auto _ : state) benchmark::DoNotOptimize(zumq_song_render_s16(song, frames.data(), 1024));
    state.SetItemsProcessed(int64_t(state.iterations()) * 1024);
    zumq_song_close(song);
}
BENCHMARK(LibraryRender)->Unit(benchmark::kMicrosecond);

// The first call measures, on a fresh song each time.
void LibraryLengths(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        zumq_song* song = openEmbedded();
        state.ResumeTiming();
        uint64_t loop = 0;
        benchmark::DoNotOptimize(zumq_song_loop_frames(song, &loop));
        state.PauseTiming();
        zumq_song_close(song);
        state.ResumeTiming();
    }
}
BENCHMARK(LibraryLengths)->Unit(benchmark::kMillisecond);

// From frame 0 to range(0) seconds on a fresh song.
void LibrarySeekForward(benchmark::State& state) {
    const uint64_t target = uint64_t(state.range(0)) * kSecond;
    for (auto _ : state) {
        state.PauseTiming();
        zumq_song* song = openEmbedded();
        state.ResumeTiming();
        benchmark::DoNotOptimize(zumq_song_seek_frame(song, target));
        state.PauseTiming();
        zumq_song_close(song);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * target));
}
BENCHMARK(LibrarySeekForward)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond);

// Back and forth between range(0) - 1 and range(0) seconds: every seek back starts again at
// frame 0 without checkpoints, or at the checkpoint before it with one every 10 s.
void seekBackAndForth(benchmark::State& state, bool checkpoints) {
    const uint64_t target = uint64_t(state.range(0)) * kSecond;
    zumq_song* song = openEmbedded();
    if (checkpoints) zumq_song_set_checkpoints(song, 10 * kSecond, 64);
    zumq_song_seek_frame(song, target);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zumq_song_seek_frame(song, target - kSecond));
        state.PauseTiming();
        zumq_song_seek_frame(song, target);
        state.ResumeTiming();
    }
    zumq_song_close(song);
}
void LibrarySeekBack(benchmark::State& state) { seekBackAndForth(state, false); }
void LibrarySeekBackToCheckpoint(benchmark::State& state) { seekBackAndForth(state, true); }
BENCHMARK(LibrarySeekBack)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK(LibrarySeekBackToCheckpoint)->Arg(60)->Unit(benchmark::kMillisecond);

}  // namespace
