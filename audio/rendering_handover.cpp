// The AudioDevice's side that is the same over every sound library: opening the output with the
// renderer, the enable and disable hand-over with the feeder, the byte count and the play-out
// wait before closing. The library's side is audio_device.cpp (SDL) or dsound_device.cpp.
#include <chrono>
#include <thread>

#include "audio/audio_device.h"
#include "synth/wave_tables.h"

namespace zumq {

namespace {

void sleepOnePoll() { std::this_thread::sleep_for(std::chrono::milliseconds(kFeederPeriodMs)); }

}  // namespace

void enableRendering(AudioDevice& device) {
    resetByteCount(device);
    device.renderingEnabled = 1;
    waitForFeeder(device);
}

void disableRendering(AudioDevice& device) {
    device.renderingEnabled = 0;
    waitForFeeder(device);
}

// Enabled: returns once the feeder has begun a pass after a silent one. Disabled: returns once it
// has completed a silent pass, so that the render callback is neither running nor called again.
void waitForFeeder(AudioDevice& device) {
    if (outputBufferOpen(device) == 0 || feederRunning(device.feeder) == 0) return;
    if (device.renderingEnabled == 1) {
        while (device.silentPassDone == 1) sleepOnePoll();
    } else {
        while (device.silentPassDone == 0) sleepOnePoll();
    }
}

void holdRendering(AudioDevice& device) {
    device.heldPassDone = 0;
    device.renderingHeld = 1;
    if (outputBufferOpen(device) == 0 || feederRunning(device.feeder) == 0) return;
    while (device.heldPassDone == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
}

void releaseRendering(AudioDevice& device) { device.renderingHeld = 0; }

int waitForPlayOut(AudioDevice& device) {
    if (outputBufferOpen(device) == 0 || feederRunning(device.feeder) == 0) return 1;
    // A pass may be rendering right now (the one that ran the reset, say) and publish its refill
    // only at its end; once a refill is published after this call, everything rendered before
    // the call plays up to one buffer past it.
    const uint64_t refilledAtCall = device.refilledBytes.load();
    uint64_t heard = 0;
    const int32_t bufferMs = device.bufferBytes / (kFrameBytes * kOutputRate / 1000);
    const int32_t patienceMs = 4 * bufferMs + 500;
    for (int32_t waited = 0; waited < patienceMs; waited += kFeederPeriodMs) {
        const uint64_t refilled = device.refilledBytes.load();
        if (heard == 0 && refilled != refilledAtCall) heard = refilled + uint64_t(device.bufferBytes);
        if (heard != 0 && device.playedBytes.load() >= heard) return 1;
        sleepOnePoll();
    }
    return 0;
}

void resetByteCount(AudioDevice& device) {
    if (device.song != nullptr) device.song->engine->output.bytesDelivered = 0;
}

int32_t bytesDelivered(const AudioDevice& device) {
    return device.song != nullptr ? device.song->engine->output.bytesDelivered.load() : 0;
}

AudioDevice& theAudioDevice() {
    static AudioDevice device;
    return device;
}

int initialiseOutput(AudioDevice& device, SongPlayer& song, int32_t latencyMs) {
    device.latencyMs = latencyMs;
    if (openAudioDevice(device, song, renderRegion) == 0) {
        shutdownAudioDevice(device);
        return 0;
    }
    enableRendering(device);
    return 1;
}

}  // namespace zumq
