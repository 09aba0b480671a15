#include "audio/feeder_thread.h"

#include <chrono>
#include <cstring>

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "audio/row_starts.h"

namespace zumq {

namespace {

// One region through the render callback, with the output frames its rows start on noted for
// the console line.
void renderNotingRows(AudioDevice& device, uint8_t* region, uint32_t bytes, int64_t firstFrame) {
    SongPlayer& song = *device.song;
    const EngineState& engine = *song.engine;
    const int32_t writeIndexBefore = engine.playClock.writeIndex;
    device.callback(song, region, bytes);
    mixRingOut(device, region, bytes);
    noteRowsRendered(device.heard, engine, writeIndexBefore, firstFrame + bytes / kFrameBytes);
}

void feederLoop(AudioDevice& device) {
    FeederThread& feeder = device.feeder;
    takeFeederPriority(feeder);
    while (feeder.stopRequested.load() == 0) {
        const auto passStart = std::chrono::steady_clock::now();
        const uint32_t filled = runFeederPass(device);
        if (filled != 0) {
            const auto took = std::chrono::steady_clock::now() - passStart;
            const int32_t micros = int32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
            if (feeder.timedPasses < kTimedPasses) feeder.passMicros[feeder.timedPasses++] = micros;
            feeder.busyMicros.fetch_add(micros, std::memory_order_relaxed);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFeederPeriodMs));
    }
}

}  // namespace

void startFeeder(FeederThread& feeder, AudioDevice& device) {
    if (feederRunning(feeder)) return;
    // Reset before the thread exists: a 1 left by an earlier stopFeeder would end the new loop
    // before its first pass.
    feeder.stopRequested = 0;
    feeder.timedPasses = 0;
    feeder.thread = std::thread(feederLoop, std::ref(device));
}

void stopFeeder(FeederThread& feeder) {
    if (!feederRunning(feeder)) return;
    feeder.stopRequested = 1;
    // Once joined, feederRunning gives 0, so startFeeder can launch again.
    feeder.thread.join();
}

uint32_t runFeederPass(AudioDevice& device) {
    if (outputBufferOpen(device) == 0) return 0;
    if (device.renderingHeld.load() == 1) {
        device.heldPassDone = 1;
        return 0;
    }
    device.silentPassDone = 0;
    const int32_t rendering = device.renderingEnabled.load();
    const uint64_t played = readPlayPosition(device);
    const uint32_t playCursor = uint32_t(played % uint64_t(device.bufferBytes));
    const RingRegions regions =
        regionsBehindCursor(device.lastPlayCursor, playCursor, uint32_t(device.bufferBytes));
    uint32_t filled = 0;
    LockedRegions locked;
    // A stretch the library does not hand out stays behind the cursor for the next pass.
    if (regions.length1 + regions.length2 != 0 && lockRegions(device, regions, locked) != 0) {
        filled = locked.length1 + locked.length2;
        if (rendering == 1) {
            // The stretch's first byte plays one lap after the refill's end.
            const int64_t first =
                int64_t((device.refilledBytes.load(std::memory_order_relaxed) + uint64_t(device.bufferBytes)) /
                        uint64_t(kFrameBytes));
            renderNotingRows(device, locked.region1, locked.length1, first);
            renderNotingRows(device, locked.region2, locked.length2, first + locked.length1 / kFrameBytes);
        } else {
            if (locked.length1 != 0) std::memset(locked.region1, 0, locked.length1);
            if (locked.length2 != 0) std::memset(locked.region2, 0, locked.length2);
        }
        unlockRegions(device, locked);
        device.lastPlayCursor = uint32_t((uint64_t(device.lastPlayCursor) + filled) % uint64_t(device.bufferBytes));
        // Publishes the refill to the library's callback, which reads it one buffer later.
        device.refilledBytes.store(device.refilledBytes.load(std::memory_order_relaxed) + filled,
                                   std::memory_order_release);
        device.song->engine->output.bytesDelivered.fetch_add(int32_t(filled));
    }
    // A pass that made no render call, with or without a stretch to zero, is a silent pass.
    if (rendering != 1) device.silentPassDone = 1;
    return filled;
}

}  // namespace zumq
