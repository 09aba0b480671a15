// The player's key actions on a playing song: the volume steps, pause and resume with the real
// feeder on SDL's dummy driver, and the move to another order position frame by frame.
#include "host/play_controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "host/playback.h"
#include "host/player_host.h"
#include "module/module_writer.h"
#include "module/song_module.h"
#include "song/embedded_song.h"
#include "tests/support/short_rows.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

// Only the calling thread sleeps, so an enabled feeder goes on rendering meanwhile.
void playFor(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(PlayControls, VolumeStepsStayBetweenATenthAndFull) {
    struct Case {
        int start, direction, expected;
        const char* why;
    };
    // Both ends are tried in both directions: 10 and 1 hold against a step outwards, while a step
    // inwards moves by one.
    constexpr Case kCases[] = {
        {10, 1, 10, "full is the top"}, {10, -1, 9, "a step down"}, {1, -1, 1, "a tenth is the bottom"},
        {1, 1, 2, "a step up"},
    };
    auto engine = std::make_unique<EngineState>();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        PlayControls controls;
        controls.volumeStep = c.start;
        changeVolume(controls, *engine, c.direction);
        EXPECT_EQ(controls.volumeStep, c.expected);
        // The step counts tenths of full level, so step 9 asks the fade for 0.9.
        EXPECT_EQ(engine->master.masterFadeTarget.load(), float(c.expected) / 10.0f);
    }
}

TEST(PlayControls, AMoveStartsRowZeroOfThePositionAndRecordsTheCutRowAsItWasHeard) {
    auto engine = std::make_unique<EngineState>();
    AudioDevice closed;  // nothing renders: the frames are run here
    const std::vector<uint8_t> module = zumq_test::threeShortPositions();
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, module.data(), module.size(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    // Row 0 takes 325 of the 400 frames, which leaves 75 for row 1: its frames 0 to 74 are
    // rendered and 75 is next.
    for (int frame = 0; frame < 400; ++frame) renderFrame(*engine);  // row 1, frame 75 of it
    ASSERT_EQ(engine->clock.currentRow, 1);
    ASSERT_EQ(engine->clock.frameInRow, 75);
    jumpToPosition(*engine, closed, 5);  // 5 modulo 3
    // Entry 1 of the ring belongs to the row being cut. rowFrames holds the length less one, so 75
    // heard frames read as 74 and a full row of 325 as 324.
    EXPECT_EQ(engine->playClock.ring[1].rowFrames, 74) << "row 1 lasted 75 frames";
    renderFrame(*engine);
    const ClockEntry& started = engine->playClock.ring[2];
    EXPECT_EQ(started.position, 2);
    EXPECT_EQ(started.row, 0);
    EXPECT_EQ(started.rowFrames, 324);
    jumpToPosition(*engine, closed, -1);
    EXPECT_EQ(engine->clock.currentPosition, 2) << "the last position, counted back from 0";
    releaseSong(*engine);
}

TEST(PlayControls, APauseHoldsTheSongAndItsClockUntilResumed) {
    // Set before the output is opened, since SDL picks its driver then; the 1 replaces a value
    // already in the environment.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    AudioDevice device;
    ASSERT_EQ(initialiseOutput(device, *song, kPlayerLatencyMs), 1) << device.failure;
    // The feeder must stay off the engine while the song is loaded and started here.
    disableRendering(device);
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, embeddedSongData(), embeddedSongSize(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    enableRendering(device);
    // Waits at most 10 s for a row after the first to be shown, so that the pause meets a song
    // under way.
    for (int wait = 0; wait < 1000 && engine->playClock.shownRow == 0; ++wait) playFor(10);

    PlayControls controls;
    pause(controls, *engine, device);
    EXPECT_TRUE(controls.paused);
    EXPECT_EQ(device.renderingEnabled, 0);
    EXPECT_EQ(engine->master.masterFadeLevel, 0.0f);
    EXPECT_EQ(engine->resetDone, 1) << "faded out, not reset";
    // This tells a pause from fadeOutAndWait, which ends with the song no longer playing.
    EXPECT_EQ(engine->clock.songPlaying, 1);
    // The clock can be read directly because the pause left rendering disabled.
    const int32_t row = engine->clock.currentRow, frame = engine->clock.frameInRow;
    const int32_t shownRow = engine->playClock.shownRow;
    playFor(200);
    EXPECT_EQ(engine->clock.currentRow, row);
    EXPECT_EQ(engine->clock.frameInRow, frame);
    EXPECT_EQ(engine->playClock.shownRow, shownRow) << "the console line holds";

    resume(controls, *engine, device);
    EXPECT_FALSE(controls.paused);
    EXPECT_EQ(engine->resetDone, 0);
    bool movedOn = false;
    // Each look at the clock needs rendering off, and enabling it again lets the song advance
    // before the next try, for about 4 s at most.
    for (int attempt = 0; attempt < 200 && !movedOn; ++attempt) {
        playFor(20);
        disableRendering(device);
        // Both fields count: the frame number alone could come round to the same value in a later
        // row.
        movedOn = engine->clock.currentRow != row || engine->clock.frameInRow != frame;
        enableRendering(device);
    }
    EXPECT_TRUE(movedOn) << "the song goes on";
    // The fade needs rendering enabled, or it returns at once. The device is then shut down before
    // the song is released, so that no feeder still reads it.
    fadeOutAndWait(*engine, device.renderingEnabled);
    shutdownAudioDevice(device);
    releaseSong(*engine);
}

}  // namespace
}  // namespace zumq
