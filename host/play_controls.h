#pragma once
// PlayControls: what the player's keys do to a song that is playing: pause and resume, a move
// to the start of another order position, and the master volume in steps. Each works through
// state the renderer already shares with the main thread (the master fade, the rendering
// switch), so that nothing changes under a frame being rendered.

#include <cstdint>
#include <memory>

#include "audio/audio_device.h"
#include "engine/engine_state.h"

namespace zumq {

// The volume is the master fade's resting level, in tenths; it never reaches 0, where the
// renderer would take the song for faded out and reset it.
constexpr int32_t kVolumeSteps = 10;

struct PlayControls {
    int32_t volumeStep = kVolumeSteps;  // 1..kVolumeSteps
    bool paused = false;
    // While paused: the engine as it was on the frame where the fade-out began, which the
    // song resumes from, so that no song time goes unheard.
    std::unique_ptr<EngineState> resumeFrom;
    int64_t rowsHeardAtPause = 0;  // rows the console line knew of then; those after are not resumed
    // The position the latest move asked for, until the console line shows it (-1: none): a
    // move is counted from there, since the line follows the sound a buffer later.
    int32_t askedPosition = -1;
    int64_t volumeChangedAtNs = -1;  // the steady clock's time of the latest step; -1: none yet
};

float volumeOf(const PlayControls& controls);

// One step up (direction 1) or down (-1), within 1..kVolumeSteps; the level glides there.
void changeVolume(PlayControls& controls, EngineState& engine, int direction);

// Pause: the song fades out without being reset, then the renderer rests, so the clock and the
// console line hold where they are. Resume: the song goes on from the frame where the fade-out
// began and fades back in to the volume.
void pause(PlayControls& controls, EngineState& engine, AudioDevice& device);
void resume(PlayControls& controls, EngineState& engine, AudioDevice& device);

// Moves playback to row 0 of position (engine/sequencer.h), with rendering held meanwhile so
// that the sound goes on without a gap, and returns the position moved to.
int32_t jumpToPosition(EngineState& engine, AudioDevice& device, int32_t position);

// moves order positions on (back when negative) from the last one asked for, or else from the
// one being heard; while paused, the song resumes there.
void movePositions(PlayControls& controls, EngineState& engine, AudioDevice& device, int32_t moves);

}  // namespace zumq
