// The playback life cycle with the real feeder: the fade-out and its early returns, and a second
// start after a fade-out.
#include "engine/engine_reset.h"
#include "host/playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio_device.h"
#include "engine/module_store.h"
#include "song/embedded_song.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

using Clock = std::chrono::steady_clock;

struct EarlyCase {
    int32_t renderingEnabled;
    float fadeLevel;
    const char* why;
};

TEST(Playback, FadeOutReturnsAtOnceWhenRenderingIsDisabledOrTheLevelIsAlreadyZero) {
    constexpr EarlyCase kCases[] = {
        {0, 1.0f, "rendering disabled: nobody would render the fade"},
        {1, 0.0f, "level exactly 0: nothing left to fade"},
        {0, 0.0f, "both"},
    };
    auto engine = std::make_unique<EngineState>();
    for (const EarlyCase& c : kCases) {
        SCOPED_TRACE(c.why);
        std::atomic<int32_t> renderingEnabled{c.renderingEnabled};
        engine->master.masterFadeLevel = c.fadeLevel;
        engine->master.masterFadeTarget = 1.0f;
        engine->resetDone = 1;
        const auto start = Clock::now();
        fadeOutAndWait(*engine, renderingEnabled);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(10)) << "shorter than one 10 ms poll";
        EXPECT_EQ(engine->master.masterFadeTarget, 1.0f) << "the loop body never ran";
        EXPECT_EQ(engine->resetDone, 0) << "the latch is cleared first";
    }
}

void playFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool allVoicesReset(const EngineState& engine) {
    for (const auto& track : engine.voices)
        for (const Voice& voice : track)
            if (voice.voiceState != kVoiceFree || voice.lastNote != kNoteOff || voice.lastInstrument != kNoInstrument)
                return false;
    return true;
}

TEST(Playback, ASecondStartAfterAFadeOutGoesOnFromWhereTheSongStopped) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    AudioDevice device;
    ASSERT_EQ(initialiseOutput(device, *song, kPlayerLatencyMs), 1) << device.failure;
    disableRendering(device);
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, embeddedSongData(), embeddedSongSize(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    enableRendering(device);
    // Under a sanitizer on a busy machine the feeder may render slower than real time: wait for
    // the shown row (an atomic the feeder publishes) to move on rather than for a fixed time.
    for (int wait = 0; wait < 1000 && engine->playClock.shownPosition * 1000 + engine->playClock.shownRow == 0; ++wait)
        playFor(10);

    const auto fadeStart = Clock::now();
    fadeOutAndWait(*engine, device.renderingEnabled);
    EXPECT_LT(Clock::now() - fadeStart, std::chrono::milliseconds(3000));
    // The loop may end on the level reaching 0 just before the feeder's reset, which then
    // follows at the end of the region being rendered.
    for (int wait = 0; wait < 100 && engine->resetDone == 0; ++wait) playFor(10);
    EXPECT_EQ(engine->resetDone, 1);
    EXPECT_EQ(engine->clock.songPlaying, 0);
    EXPECT_EQ(engine->master.masterFadeLevel, 0.0f);

    disableRendering(device);
    const int32_t stoppedPosition = engine->clock.currentPosition;
    const int32_t stoppedRow = engine->clock.currentRow;
    EXPECT_GT(stoppedPosition * 1000 + stoppedRow, 0) << "the song had moved on";
    startPlayback(*engine);
    EXPECT_EQ(engine->clock.currentPosition, stoppedPosition);
    EXPECT_EQ(engine->clock.currentRow, stoppedRow);
    EXPECT_EQ(engine->clock.songPlaying, 1);
    EXPECT_EQ(engine->resetDone, 0);
    EXPECT_EQ(engine->master.masterFadeLevel, 0.0f);
    EXPECT_EQ(engine->master.masterFadeTarget, 1.0f);
    EXPECT_EQ(engine->master.songVolumeLevel, 0.0f);
    EXPECT_TRUE(allVoicesReset(*engine));
    enableRendering(device);
    // The clock fields belong to the feeder while it renders: look at them only while it is paused.
    bool movedOn = false;
    for (int attempt = 0; attempt < 200 && !movedOn; ++attempt) {
        playFor(50);
        disableRendering(device);
        movedOn = engine->clock.currentPosition * 1000 + engine->clock.currentRow > stoppedPosition * 1000 + stoppedRow;
        if (!movedOn) enableRendering(device);
    }
    EXPECT_TRUE(movedOn) << "the song goes on after the second start";
    EXPECT_EQ(engine->clock.songPlaying, 1);
    EXPECT_GT(engine->master.masterFadeLevel, 0.99f) << "faded in again";
    enableRendering(device);
    fadeOutAndWait(*engine, device.renderingEnabled);
    shutdownAudioDevice(device);
    releaseSong(*engine);
}

}  // namespace
}  // namespace zumq
