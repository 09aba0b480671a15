// How long the feeder's passes take while the embedded song (or ZUMQ_MEASURE_MODULE) plays in
// real time into SDL's dummy driver, against the 120 ms the buffer allows. A measurement rather
// than a check of behaviour: it runs only when ZUMQ_MEASURE_SECONDS gives the playing time.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "host/playback.h"
#include "host/player_track_thread.h"
#include "song/embedded_song.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

// User plus system time of the whole process, so every thread counts: the feeder, the driver's and
// a second track thread. Threads running side by side can therefore take the share printed below
// past 100% of one core.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(FeederTiming, PassesOverMinutesOfPlaybackStayFarBelowTheBuffer) {
    const char* seconds = std::getenv("ZUMQ_MEASURE_SECONDS");
    if (seconds == nullptr) GTEST_SKIP() << "set ZUMQ_MEASURE_SECONDS to measure";
    // The last argument 0 keeps a driver already set in the environment, so the same measurement
    // can be run against another one.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    auto device = std::make_unique<AudioDevice>();
    ASSERT_EQ(initialiseOutput(*device, *song, kPlayerLatencyMs), 1) << device->failure;
    // Returns only once no render call is running or coming, so the module can be loaded into the
    // engine without the feeder's thread rendering from it meanwhile.
    disableRendering(*device);
    // ZUMQ_MEASURE_MODULE=FILE measures that module's passes instead of the embedded song's.
    std::vector<uint8_t> module(embeddedSongData(), embeddedSongData() + embeddedSongSize());
    if (const char* path = std::getenv("ZUMQ_MEASURE_MODULE")) {
        std::ifstream file(path, std::ios::binary);
        module.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, module.data(), module.size(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    enableRendering(*device);
    // ZUMQ_PLAYER_TRACK_THREAD=1 measures the passes with the player's second track thread.
    PlayerTrackThread trackThread;
    startTrackThread(trackThread, *song, *device);
    // Both clocks start after loading and start-up, and are read again before the fade-out, so the
    // percentage covers playback alone.
    const double cpuStart = cpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(seconds)));
    // Measured rather than taken from the variable, since a sleep may last longer than asked.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;
    fadeOutAndWait(*engine, device->renderingEnabled);
    shutdownAudioDevice(*device);
    const bool trackThreadUsed = trackThread.inUse;
    releaseSong(*engine);
    closeSongPlayer(*song);
    stopTrackThread(trackThread);

    const FeederThread& feeder = device->feeder;
    // Copied only after the shutdown has stopped the feeder, so nothing appends to the record
    // while it is read; sorting the copy leaves the feeder's own order alone.
    std::vector<int32_t> passes(feeder.passMicros, feeder.passMicros + feeder.timedPasses);
    ASSERT_FALSE(passes.empty());
    std::sort(passes.begin(), passes.end());
    const int32_t median = passes[passes.size() / 2];
    // The index rounds down and stays inside the vector: 6000 passes give 5940. With 100 passes or
    // fewer it is the last index, so the figure then equals the worst pass.
    const int32_t p99 = passes[passes.size() * 99 / 100];
    const int32_t worst = passes.back();
    std::printf("feeder passes: %zu, median %d us, 99th percentile %d us, worst %d us (buffer 120000 us)\n",
                passes.size(), median, p99, worst);
    std::printf("real-time priority granted: %d; library underruns: %d\n", feeder.realtimePriority.load(),
                device->underruns.load());
    std::printf("CPU while playing: %.2f s in %.2f s, %.1f%% of one core; track thread in use: %d\n", cpu, wall,
                100.0 * cpu / wall, trackThreadUsed ? 1 : 0);
    // 120000 us is the playing time of the 21168-byte ring: 21168 / 4 = 5292 frames at 44100 a
    // second.
    EXPECT_LT(worst, 120000);
}

}  // namespace
}  // namespace zumq
