#include "host/play_controls.h"

#include <chrono>
#include <thread>

#include "engine/sequencer.h"

namespace zumq {

float volumeOf(const PlayControls& controls) { return float(controls.volumeStep) / float(kVolumeSteps); }

void changeVolume(PlayControls& controls, EngineState& engine, int direction) {
    const int32_t step = controls.volumeStep + direction;
    controls.volumeStep = step < 1 ? 1 : step > kVolumeSteps ? kVolumeSteps : step;
    if (!controls.paused) engine.master.masterFadeTarget = volumeOf(controls);
}

void pause(PlayControls& controls, EngineState& engine, AudioDevice& device) {
    if (controls.paused) return;
    controls.paused = true;
    // The latch keeps the renderer from resetting the engine once the fade reaches 0.
    engine.resetDone = 1;
    engine.master.masterFadeTarget = 0.0f;
    // 334 frames at most, under 8 ms once rendered; a library that stops taking frames is not
    // waited for longer than a buffer's worth.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (device.renderingEnabled != 0 && engine.master.masterFadeLevel != 0.0f &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    disableRendering(device);
}

void resume(PlayControls& controls, EngineState& engine, AudioDevice& device) {
    if (!controls.paused) return;
    controls.paused = false;
    engine.master.masterFadeTarget = volumeOf(controls);
    engine.resetDone = 0;
    enableRendering(device);
}

void jumpToPosition(EngineState& engine, AudioDevice& device, int32_t position) {
    if (engine.arrangement.songLength <= 0) return;
    const bool wasRendering = device.renderingEnabled != 0;
    if (wasRendering) disableRendering(device);
    jumpToPosition(engine, position);
    if (wasRendering) enableRendering(device);
}

}  // namespace zumq
