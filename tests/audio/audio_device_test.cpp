// The audio device over SDL's headless drivers: the buffer it opens for a latency, playback
// moving the cursor and the byte count, shutdown releasing everything, and a refused driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "audio/audio_device.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

struct OpenCase {
    int32_t latencyMs;
    int32_t bufferBytes;
    const char* why;
};

TEST(AudioDevice, OpensAClampedBufferPlaysIntoTheDummyDriverAndShutsDown) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    constexpr OpenCase kCases[] = {
        {20, 21168, "the player's latency"},
        {1, 10584, "raised to 10 ms"},
        {1000, 264600, "lowered to 250 ms"},
    };
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    for (const OpenCase& c : kCases) {
        SCOPED_TRACE(c.why);
        AudioDevice device;
        ASSERT_EQ(initialiseOutput(device, *song, c.latencyMs), 1) << device.failure;
        EXPECT_EQ(device.bufferBytes, c.bufferBytes);
        EXPECT_EQ(int32_t(device.ring.size()), c.bufferBytes);
        EXPECT_EQ(engine->output.bufferBytes, c.bufferBytes);
        EXPECT_EQ(device.renderingEnabled, 1);
        EXPECT_EQ(feederRunning(device.feeder), 1);

        // The library takes frames in real time; the feeder refills and counts them.
        const auto start = std::chrono::steady_clock::now();
        while (bytesDelivered(device) < 3 * 1764 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GE(bytesDelivered(device), 3 * 1764);
        EXPECT_EQ(bytesDelivered(device) % 4, 0);

        shutdownAudioDevice(device);
        EXPECT_EQ(device.renderingEnabled, 0);
        EXPECT_EQ(device.silentPassDone, 1);
        EXPECT_EQ(feederRunning(device.feeder), 0);
        EXPECT_EQ(device.libraryDevice, 0u);
        EXPECT_EQ(device.libraryStarted, 0);
        EXPECT_TRUE(device.ring.empty());
        shutdownAudioDevice(device);  // a second shutdown finds nothing to release
    }
}

TEST(AudioDevice, AnUnavailableDriverFailsWithAReasonAndLeavesTheDeviceClosed) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    auto song = songlessPlayer();
    AudioDevice device;
    EXPECT_EQ(initialiseOutput(device, *song, 20), 0);
    EXPECT_NE(device.failure[0], '\0');
    EXPECT_EQ(feederRunning(device.feeder), 0);
    EXPECT_TRUE(device.ring.empty());
    EXPECT_EQ(device.libraryStarted, 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

}  // namespace
}  // namespace zumq
