// The render callback with the library's song and the embedded song: a region holds exactly the
// frames renderFrame gives, in order and seamlessly across the ring's seam; the reset check runs
// at every region's end, an empty one included.
#include "audio/render_region.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "song/embedded_song.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

// An engine playing the embedded song from its first frame, as the player starts it.
struct PlayingEngine {
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    PlayingEngine() {
        ModuleError error;
        EXPECT_EQ(loadSongModule(*engine, embeddedSongData(), embeddedSongSize(), 0, &error), 1) << error.message;
        startPlayback(*engine);
    }
    ~PlayingEngine() { releaseSong(*engine); }
};

int16_t sampleAt(const uint8_t* bytes) { return int16_t(uint16_t(bytes[0] | (bytes[1] << 8))); }

// The next frame of the reference engine, as the low 16 bits of the output pair.
void expectNextFrame(EngineState& reference, const uint8_t* frame, uint32_t index) {
    renderFrame(reference);
    ASSERT_EQ(sampleAt(frame), int16_t(reference.master.outLeft)) << "frame " << index << " left";
    ASSERT_EQ(sampleAt(frame + 2), int16_t(reference.master.outRight)) << "frame " << index << " right";
}

TEST(RenderRegion, StoresEachRenderedFrameLeftThenRightLittleEndian) {
    std::unique_ptr<SongPlayer> played = embeddedSongPlayer();
    PlayingEngine reference;
    constexpr uint32_t kFrames = 20000;  // the song is sounding well before this
    std::vector<uint8_t> region(kFrames * 4 + 3, 0xEE);
    renderRegion(*played, region.data(), kFrames * 4 + 3);  // a stray tail is not a frame
    int sounding = 0;
    for (uint32_t f = 0; f < kFrames; ++f) {
        expectNextFrame(*reference.engine, &region[f * 4], f);
        if (reference.engine->master.outLeft != 0) sounding += 1;
    }
    EXPECT_GT(sounding, 1000) << "the comparison saw sound, not only silence";
    for (uint32_t i = kFrames * 4; i < region.size(); ++i) EXPECT_EQ(region[i], 0xEE);
}

// The feeder with the real callback: a pass whose stretch wraps fills the ring's tail and then
// its head with consecutive frames.
TEST(RenderRegion, AWrappingPassContinuesSeamlesslyFromTheTailIntoTheHead) {
    std::unique_ptr<SongPlayer> played = embeddedSongPlayer();
    PlayingEngine reference;
    AudioDevice device;
    device.bufferBytes = outputBufferBytes(20);
    device.ring.assign(size_t(device.bufferBytes), 0);
    device.song = played.get();
    device.callback = renderRegion;
    device.renderingEnabled = 1;
    const uint32_t length = uint32_t(device.bufferBytes);
    uint64_t playedBytes = 0;
    uint32_t frameIndex = 0;
    for (int pass = 0; pass < 40; ++pass) {  // over three laps, stretches of 1764 + 4 * pass bytes
        const uint32_t start = uint32_t(playedBytes % length);
        const uint32_t stretch = 1764 + 4 * uint32_t(pass);
        playedBytes += stretch;
        device.playedBytes = playedBytes;
        ASSERT_EQ(runFeederPass(device), stretch);
        for (uint32_t at = 0; at < stretch; at += 4, ++frameIndex)
            expectNextFrame(*reference.engine, &device.ring[(start + at) % length], frameIndex);
    }
    EXPECT_GT(frameIndex, 3 * length / 4);
}

struct ResetCase {
    float fadeLevel, fadeTarget;
    int32_t resetDone;
    uint32_t frames;
    int32_t resetRuns;
    const char* why;
};

TEST(RenderRegion, RunsTheResetCheckAtTheEndOfEveryRegionEvenAnEmptyOne) {
    constexpr ResetCase kCases[] = {
        {0.0f, 1.0f, 0, 0, 1, "empty region, fade at 0: the reset runs"},
        {0.003f, 1.0f, 0, 0, 0, "empty region, fade above 0: no reset"},
        {0.0f, 1.0f, 1, 0, 0, "empty region, reset already done: latched"},
        {0.006f, 0.0f, 0, 2, 1, "the region's frames bring the fade to 0: reset at its end"},
        {0.009f, 0.0f, 0, 2, 0, "the fade still above 0 at the region's end"},
        {0.0f, 1.0f, 0, 1, 0, "one frame lifts the fade off 0 before the check"},
    };
    for (const ResetCase& c : kCases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<SongPlayer> played = embeddedSongPlayer();
        EngineState& engine = *played->engine;
        engine.master.masterFadeLevel = c.fadeLevel;
        engine.master.masterFadeTarget = c.fadeTarget;
        engine.resetDone = c.resetDone;
        const int32_t rowFrame = engine.clock.frameInRow;
        uint8_t region[8] = {};
        renderRegion(*played, region, c.frames * 4);
        EXPECT_EQ(engine.resetDone, c.resetRuns == 1 ? 1 : c.resetDone);
        EXPECT_EQ(engine.clock.songPlaying, c.resetRuns == 1 ? 0 : 1);
        if (c.frames == 0) {
            EXPECT_EQ(engine.clock.frameInRow, rowFrame) << "an empty region renders nothing";
        }
    }
}

}  // namespace
}  // namespace zumq
