// Long playback: the embedded song through the player's own audio output (the SDL device, its
// looping buffer, the feeder thread at its real-time priority and the render callback), headless
// over SDL's disk driver, which takes frames at the real-time rate. Another core is kept busy
// meanwhile. Every feeder pass is timed; the run passes with no underrun (a library callback that
// found the ring not refilled, or a pass handed more than the buffer) and every pass well inside
// the buffer's 120 ms.
//
// It runs only when ZUMQ_SOAK_SECONDS is set (scripts/soak.sh: 600 s; the test script: 60 s), so
// that the ordinary test passes, which run many tests at once, are not timed against each other.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "audio/render_region.h"
#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "host/playback.h"
#include "song/embedded_song.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

using Clock = std::chrono::steady_clock;

// What the timed render callback saw. Written by the feeder thread only; read after it has been
// joined.
struct PassRecord {
    std::vector<int32_t> passMicros;  // reserved before playback: recording never allocates
    int64_t passes = 0;
    int64_t calls = 0;
    uint32_t passBytes = 0;           // bytes of the pass in progress
    uint32_t largestPassBytes = 0;
    int64_t bytes = 0;
    Clock::time_point passStart;
};

PassRecord* record = nullptr;

// The player's render callback, timed. The feeder makes exactly two calls a pass (the second
// also when its region is empty), so a pass runs from an odd call's start to the next call's end.
void timedRenderRegion(SongPlayer& song, uint8_t* region, uint32_t bytes) {
    PassRecord& r = *record;
    const bool first = r.calls % 2 == 0;
    if (first) {
        r.passStart = Clock::now();
        r.passBytes = 0;
    }
    renderRegion(song, region, bytes);
    r.calls += 1;
    r.passBytes += bytes;
    r.bytes += bytes;
    if (!first) {
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - r.passStart).count();
        if (r.passMicros.size() < r.passMicros.capacity()) r.passMicros.push_back(int32_t(took));
        r.passes += 1;
        r.largestPassBytes = std::max(r.largestPassBytes, r.passBytes);
    }
}

// Keeps one core busy until told to stop.
void loadCore(const std::atomic<int>& stop) {
    volatile double sink = 1.0;
    while (stop.load(std::memory_order_relaxed) == 0)
        for (int k = 0; k < 100000; ++k) sink = sink * 1.0000001 + 1e-9;
}

TEST(Soak, TheEmbeddedSongPlaysWithoutUnderrun) {
    const char* seconds = std::getenv("ZUMQ_SOAK_SECONDS");
    if (seconds == nullptr) GTEST_SKIP() << "set ZUMQ_SOAK_SECONDS to run the soak";
    const int32_t runSeconds = std::atoi(seconds);
    ASSERT_GT(runSeconds, 0);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);

    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    auto device = std::make_unique<AudioDevice>();
    auto passes = std::make_unique<PassRecord>();
    passes->passMicros.reserve(size_t(runSeconds) * 1000 / kFeederPeriodMs * 2 + 10000);
    record = passes.get();

    ASSERT_EQ(initialiseOutput(*device, *song, kPlayerLatencyMs), 1) << device->failure;
    // As the player does: load and start while the renderer rests; the timed callback takes over
    // in the same pause, so that the feeder sees it only from its next rendering pass on.
    disableRendering(*device);
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, embeddedSongData(), embeddedSongSize(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    device->callback = timedRenderRegion;
    const int32_t underrunsBefore = device->underruns.load();
    const uint64_t playedBefore = device->playedBytes.load();
    const auto start = Clock::now();
    enableRendering(*device);

    std::atomic<int> stopLoad{0};
    std::thread busy(loadCore, std::ref(stopLoad));

    int32_t positionsSeen = 0, lastPosition = -1;
    for (int32_t s = 0; s < runSeconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int32_t position = engine->playClock.shownPosition;
        if (position != lastPosition) positionsSeen += 1;
        lastPosition = position;
    }
    const int32_t underruns = device->underruns.load() - underrunsBefore;
    const uint64_t played = device->playedBytes.load() - playedBefore;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    fadeOutAndWait(*engine, device->renderingEnabled);
    waitForPlayOut(*device);
    shutdownAudioDevice(*device);
    stopLoad = 1;
    busy.join();
    releaseSampleBuffers(*engine);
    delete[] engine->arrangement.patternData;
    engine->arrangement.patternData = nullptr;

    std::vector<int32_t> sorted = passes->passMicros;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_FALSE(sorted.empty()) << "the feeder rendered nothing";
    const double bufferMs = double(device->bufferBytes) / (kFrameBytes * kOutputRate) * 1000.0;
    const double worstMs = sorted.back() / 1000.0;
    const double p99Ms = sorted[sorted.size() * 99 / 100] / 1000.0;
    double sum = 0;
    for (int32_t us : sorted) sum += us;
    std::printf("soak: %.1f s, %lld feeder passes (%zu timed), %lld bytes rendered, %.0f bytes/s played\n", elapsed,
                static_cast<long long>(passes->passes), sorted.size(), static_cast<long long>(passes->bytes),
                double(played) / elapsed);
    std::printf("soak: pass time mean %.3f ms, 99th percentile %.3f ms, worst %.3f ms against the %.0f ms buffer "
                "(%.1f%%); largest pass %u bytes of %d\n",
                sum / double(sorted.size()) / 1000.0, p99Ms, worstMs, bufferMs, 100.0 * worstMs / bufferMs,
                passes->largestPassBytes, device->bufferBytes);
    std::printf("soak: underruns %d; song positions seen changing %d times; feeder real-time priority %s\n",
                underruns, positionsSeen, device->feeder.realtimePriority ? "granted" : "refused");

    EXPECT_EQ(underruns, 0);
    EXPECT_LE(passes->largestPassBytes, uint32_t(device->bufferBytes));
    EXPECT_LT(worstMs, bufferMs / 2) << "a pass took more than half the buffer";
    EXPECT_GT(positionsSeen, runSeconds / 30) << "the song does not move on";
    // The disk driver sleeps one buffer's length after each write, so it runs a few per cent
    // slower than real time (94 % here); a library that stalled would show far below.
    EXPECT_GT(double(played) / elapsed, 0.85 * kFrameBytes * kOutputRate);
}

}  // namespace
}  // namespace zumq
