#pragma once
// PlayControls: what the player's keys do to a song that is playing: pause and resume, a move
// to the start of another order position, and the master volume in steps. Each works through
// state the renderer already shares with the main thread (the master fade, the rendering
// switch), so that nothing changes under a frame being rendered.

#include <cstdint>

#include "audio/audio_device.h"
#include "engine/engine_state.h"

namespace zumq {

// The volume is the master fade's resting level, in tenths; it never reaches 0, where the
// renderer would take the song for faded out and reset it.
constexpr int32_t kVolumeSteps = 10;

struct PlayControls {
    int32_t volumeStep = kVolumeSteps;  // 1..kVolumeSteps
    bool paused = false;
};

float volumeOf(const PlayControls& controls);

// One step up (direction 1) or down (-1), within 1..kVolumeSteps; the level glides there.
void changeVolume(PlayControls& controls, EngineState& engine, int direction);

// Pause: the song fades out without being reset, then the renderer rests, so the song, the
// clock and the console line hold where they are. Resume: the renderer goes on and the song
// fades back in to the volume.
void pause(PlayControls& controls, EngineState& engine, AudioDevice& device);
void resume(PlayControls& controls, EngineState& engine, AudioDevice& device);

// Moves playback to row 0 of position, with rendering held meanwhile (engine/sequencer.h).
void jumpToPosition(EngineState& engine, AudioDevice& device, int32_t position);

}  // namespace zumq
