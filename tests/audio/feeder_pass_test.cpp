// The feeder's passes over the looping buffer, driven by a fake play cursor: which regions reach
// the render callback, in which order, what is zeroed and counted, and the hand-over of
// enableRendering, disableRendering and waitForFeeder with a running feeder thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "tests/support/song_players.h"

namespace zumq {
namespace {

constexpr uint8_t kUntouched = 0xAA;

struct RecordedCall {
    uint32_t offset;
    uint32_t bytes;
};

// The render callback's stand-in: notes every call and stamps each frame with a running count,
// so that the order of the frames in the ring can be read back.
struct CallRecorder {
    const uint8_t* ring = nullptr;
    std::vector<RecordedCall> calls;
    uint32_t nextFrame = 0;
};
CallRecorder recorder;

void recordRegion(SongPlayer&, uint8_t* region, uint32_t bytes) {
    recorder.calls.push_back({uint32_t(region - recorder.ring), bytes});
    for (uint32_t at = 0; at + 4 <= bytes; at += 4) {
        std::memcpy(region + at, &recorder.nextFrame, 4);
        recorder.nextFrame += 1;
    }
}

uint32_t frameStampAt(const AudioDevice& device, uint32_t offset) {
    uint32_t stamp;
    std::memcpy(&stamp, device.ring.data() + offset, 4);
    return stamp;
}

// A device whose ring exists but which has no library behind it: the tests move the cursor.
void prepareRing(AudioDevice& device, SongPlayer& song, int32_t latencyMs, RenderCallback callback) {
    device.latencyMs = latencyMs;
    device.bufferBytes = outputBufferBytes(latencyMs);
    device.ring.assign(size_t(device.bufferBytes), kUntouched);
    device.song = &song;
    device.callback = callback;
    recorder = CallRecorder{};
    recorder.ring = device.ring.data();
}

struct PassCase {
    uint32_t last, cursor;
    int32_t rendering;
    std::vector<RecordedCall> calls;
    int32_t delivered;
    int32_t silent;
    const char* why;
};

TEST(FeederPass, HandsTheStretchBehindTheCursorToTheCallbackOrZeroesIt) {
    const PassCase cases[] = {
        {1764, 1764, 1, {}, 0, 0, "cursor not moved: no call, nothing counted"},
        {1764, 1764, 0, {}, 0, 1, "cursor not moved while silent: nothing zeroed, still a silent pass"},
        {0, 1764, 1, {{0, 1764}, {0, 0}}, 1764, 0, "one region; the empty second call is made too"},
        {20000, 596, 1, {{20000, 1168}, {0, 596}}, 1764, 0, "wrapped: tail, then head"},
        {19404, 0, 1, {{19404, 1764}, {0, 0}}, 1764, 0, "wrapped to 0: empty second region still called"},
        {20000, 596, 0, {}, 1764, 1, "wrapped while silent: both regions zeroed and counted"},
    };
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    for (const PassCase& c : cases) {
        SCOPED_TRACE(c.why);
        AudioDevice device;
        prepareRing(device, *song, 20, recordRegion);
        engine->output.bytesDelivered = 100;
        // The library has taken the stretch since the previous pass; unwrapped, it ends past the
        // ring's end when the offset wrapped.
        const uint64_t played = c.cursor >= c.last ? c.cursor : c.cursor + uint64_t(device.bufferBytes);
        device.lastPlayCursor = c.last;
        device.refilledBytes = c.last;
        device.playedBytes = played;
        device.renderingEnabled = c.rendering;
        device.silentPassDone = 1 - c.silent;

        EXPECT_EQ(runFeederPass(device), uint32_t(c.delivered));

        ASSERT_EQ(recorder.calls.size(), c.calls.size());
        for (size_t i = 0; i < c.calls.size(); ++i) {
            EXPECT_EQ(recorder.calls[i].offset, c.calls[i].offset) << "call " << i;
            EXPECT_EQ(recorder.calls[i].bytes, c.calls[i].bytes) << "call " << i;
        }
        EXPECT_EQ(engine->output.bytesDelivered, 100 + c.delivered);
        EXPECT_EQ(device.silentPassDone, c.silent);
        EXPECT_EQ(device.lastPlayCursor, c.cursor);
        EXPECT_EQ(device.refilledBytes, played) << "the refill is published up to the cursor";
        // Silence covers exactly the stretch; everything else keeps its bytes.
        const RingRegions r = regionsBehindCursor(c.last, c.cursor, uint32_t(device.bufferBytes));
        for (uint32_t i = 0; i < uint32_t(device.bufferBytes); ++i) {
            const bool inStretch = (i >= r.start1 && i < r.start1 + r.length1) || i < r.length2;
            const uint8_t byte = device.ring[i];
            if (c.rendering == 0 && inStretch) {
                ASSERT_EQ(byte, 0) << "byte " << i;
            } else if (c.rendering == 0 || !inStretch) {
                ASSERT_EQ(byte, kUntouched) << "byte " << i;
            }
        }
    }
}

// Moves the cursor 1764 bytes a pass, as the library does in 10 ms, three times round the ring.
TEST(FeederPass, FramesContinueSeamlesslyAcrossTheSeam) {
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    AudioDevice device;
    prepareRing(device, *song, 20, recordRegion);
    device.renderingEnabled = 1;
    const uint32_t length = uint32_t(device.bufferBytes);
    uint32_t cursor = 0;
    uint64_t played = 0;
    uint32_t expectedStamp = 0;
    int wraps = 0;
    while (wraps < 3) {
        const uint32_t last = cursor;
        played += 1764;
        cursor = uint32_t(played % length);
        if (cursor < last) wraps += 1;
        device.playedBytes = played;
        runFeederPass(device);
        for (uint32_t at = last; at != cursor; at = (at + 4) % length) {
            ASSERT_EQ(frameStampAt(device, at), expectedStamp) << "offset " << at;
            expectedStamp += 1;
        }
    }
    EXPECT_EQ(int32_t(expectedStamp) * 4, engine->output.bytesDelivered);
}

struct PullCase {
    uint64_t played, refilled;
    int ready;
    const char* why;
};

TEST(FeederPass, LibraryCallbackCopiesRefilledBytesFromTheCursorAndWraps) {
    auto song = songlessPlayer();
    AudioDevice device;
    prepareRing(device, *song, 10, recordRegion);
    for (size_t i = 0; i < device.ring.size(); ++i) device.ring[i] = uint8_t(i * 7 + 1);
    const uint64_t length = uint64_t(device.bufferBytes);
    const PullCase cases[] = {
        {0, 0, 1, "the first buffer: the ring as opened"},
        {length - 20, 0, 1, "up to a frame short of a whole lap ahead of the refill"},
        {length - 16, 0, 0, "a whole lap ahead would look like no movement to the feeder: silence"},
        {length - 8, 12, 1, "across the seam, refilled far enough"},
        {length - 8, 8, 0, "across the seam, the feeder behind: silence"},
        {5 * length + 100, 4 * length + 120, 1, "later laps, refilled far enough"},
        {5 * length + 100, 4 * length + 116, 0, "later laps, the feeder behind"},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.why);
        device.playedBytes = c.played;
        device.refilledBytes = c.refilled;
        device.underruns = 0;
        uint8_t stream[16];
        pullFrames(device, stream, sizeof stream);
        for (uint32_t i = 0; i < sizeof stream; ++i) {
            const uint8_t expected = c.ready ? uint8_t(((c.played + i) % length) * 7 + 1) : 0;
            EXPECT_EQ(stream[i], expected) << i;
        }
        EXPECT_EQ(device.playedBytes, c.ready ? c.played + sizeof stream : c.played);
        EXPECT_EQ(device.underruns, c.ready ? 0 : 1);
    }
}

// A feeder that falls behind holds the library back instead of losing a lap: the library plays
// up to a frame short of a whole buffer, gets silence, and goes on once the feeder has passed.
TEST(FeederPass, ASlowFeederHoldsTheLibraryBackAndThenCatchesUp) {
    auto song = songlessPlayer();
    AudioDevice device;
    prepareRing(device, *song, 20, recordRegion);
    device.renderingEnabled = 1;
    uint8_t block[1764];
    int played = 0;
    while (device.underruns == 0 && played < 100) {
        pullFrames(device, block, sizeof block);
        played += 1;
    }
    EXPECT_EQ(played, 12) << "eleven blocks of a twelve-block ring, then silence";
    EXPECT_EQ(device.playedBytes, 11u * 1764u);
    EXPECT_EQ(runFeederPass(device), 11u * 1764u) << "the whole stretch, not an empty one";
    pullFrames(device, block, sizeof block);
    EXPECT_EQ(device.underruns, 1);
    EXPECT_EQ(device.playedBytes, 12u * 1764u);
}

// --- hand-over with a running feeder thread -------------------------------------------------

std::atomic<int32_t> slowCalls{0};
std::atomic<int32_t> inSlowCall{0};

// A render callback that takes 30 ms, so that a disable is asked for while one is running.
void slowRegion(SongPlayer&, uint8_t* region, uint32_t bytes) {
    inSlowCall = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::memset(region, 0x55, bytes);
    slowCalls.fetch_add(1);
    inSlowCall = 0;
}

// The library's stand-in: moves the cursor one 10 ms block at a time on its own thread.
struct FakeLibrary {
    AudioDevice& device;
    std::atomic<int32_t> stop{0};
    std::thread thread;
    explicit FakeLibrary(AudioDevice& d) : device(d) {
        thread = std::thread([this] {
            uint8_t block[1764];
            while (stop == 0) {
                pullFrames(device, block, sizeof block);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    ~FakeLibrary() {
        stop = 1;
        thread.join();
    }
};

TEST(FeederHandOver, DisableReturnsOnlyOnceNoRenderCallIsRunningOrComing) {
    auto song = songlessPlayer();
    EngineState* engine = song->engine.get();
    AudioDevice device;
    // A long buffer, so that the slow passes never fall a buffer behind the library's cursor.
    prepareRing(device, *song, 250, slowRegion);
    slowCalls = 0;
    FakeLibrary library(device);
    startFeeder(device.feeder, device);

    enableRendering(device);
    EXPECT_EQ(device.renderingEnabled, 1);
    while (slowCalls < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    while (inSlowCall == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    disableRendering(device);
    EXPECT_EQ(inSlowCall, 0);
    EXPECT_EQ(device.silentPassDone, 1);
    const int32_t callsAtDisable = slowCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(slowCalls, callsAtDisable) << "no render call after the disable returned";

    // Enabling again resets the count and rendering resumes.
    engine->output.bytesDelivered = 12345;
    enableRendering(device);
    EXPECT_LT(engine->output.bytesDelivered, 12345);
    while (slowCalls == callsAtDisable) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    stopFeeder(device.feeder);
    EXPECT_EQ(feederRunning(device.feeder), 0);
}

TEST(FeederHandOver, WaitReturnsAtOnceWithoutABufferOrAFeeder) {
    AudioDevice closed;
    const auto start = std::chrono::steady_clock::now();
    closed.renderingEnabled = 0;
    waitForFeeder(closed);
    closed.renderingEnabled = 1;
    closed.silentPassDone = 1;
    waitForFeeder(closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10)) << "shorter than one 10 ms poll";
}

}  // namespace
}  // namespace zumq
