#include "host/play_controls.h"

#include <chrono>
#include <new>
#include <thread>

#include "engine/sequencer.h"

namespace zumq {

float volumeOf(const PlayControls& controls) { return float(controls.volumeStep) / float(kVolumeSteps); }

void changeVolume(PlayControls& controls, EngineState& engine, int direction) {
    const int32_t step = controls.volumeStep + direction;
    controls.volumeStep = step < 1 ? 1 : step > kVolumeSteps ? kVolumeSteps : step;
    controls.volumeChangedAtNs = steadyNowNs();
    if (!controls.paused) engine.master.masterFadeTarget = volumeOf(controls);
}

void pause(PlayControls& controls, EngineState& engine, AudioDevice& device) {
    if (controls.paused) return;
    controls.paused = true;
    if (!controls.resumeFrom) controls.resumeFrom.reset(new (std::nothrow) EngineState);
    // The copy and the start of the fade fall between the same two frames. The latch keeps the
    // renderer from resetting the engine once the fade reaches 0.
    holdRendering(device);
    if (controls.resumeFrom) copyEngineState(*controls.resumeFrom, engine);
    controls.rowsHeardAtPause = device.heard.rowsNoted.load();
    engine.resetDone = 1;
    engine.master.masterFadeTarget = 0.0f;
    releaseRendering(device);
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
    if (controls.resumeFrom) {
        // Held: the feeder's silent passes count their bytes into the engine too.
        holdRendering(device);
        copyEngineState(engine, *controls.resumeFrom);
        device.heard.rowsNoted = controls.rowsHeardAtPause;
        releaseRendering(device);
    }
    engine.master.masterFadeLevel = 0.0f;
    engine.master.masterFadeTarget = volumeOf(controls);
    engine.resetDone = 0;
    enableRendering(device);
}

int32_t jumpToPosition(EngineState& engine, AudioDevice& device, int32_t position) {
    if (engine.arrangement.songLength <= 0) return 0;
    holdRendering(device);
    jumpToPosition(engine, position);
    releaseRendering(device);
    return engine.clock.currentPosition;
}

void movePositions(PlayControls& controls, EngineState& engine, AudioDevice& device, int32_t moves) {
    HeardPlace heard{engine.playClock.shownPosition.load(), engine.playClock.shownRow.load()};
    heardPlace(device.heard, steadyNowNs(), heard);
    const int32_t shown = heard.position;
    if (controls.askedPosition == shown) controls.askedPosition = -1;
    if (moves == 0) return;
    const int32_t from = controls.askedPosition >= 0 ? controls.askedPosition : shown;
    EngineState& target = controls.paused && controls.resumeFrom ? *controls.resumeFrom : engine;
    controls.askedPosition = jumpToPosition(target, device, from + moves);
}

}  // namespace zumq
