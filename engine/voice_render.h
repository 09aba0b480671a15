#pragma once
// Voice rendering: the per-frame voice loop of a track and its sample part.

#include <cstdint>

#include "base/interpolator.h"
#include "engine/engine_state.h"
#include "engine/note_trigger.h"

namespace zumq {

constexpr float kLevelStep = 0.0099999997764825821f;  // 0.01: every voice level moves by this per frame

// Renders every voice of track t into the track's scratch pair: starts queued notes whose voice
// has faded out, plays the sample parts and the synth parts, releases the voices of a muted track.
void renderTrackVoices(EngineState& engine, int t);

// A run of frames of one track's voices, rendered voice after voice (each with its own state in
// registers) for a stretch without song-clock events.
constexpr int kRunFrames = 256;
// The synth parts' output stages of a run, held back so that several voices' stages go side by
// side after every voice's front has run: per frame and voice the front's record and the voice's
// level; channels is kNoStage on the frames where the voice's synth part did not render or its
// stage has run already (a frame may put 0 channels through the stage: the left one still runs).
// A voice's stages from frame from[v] on are still to run.
constexpr float kNoStage = -1.0f;
struct SynthStageRun {
    float left[kRunFrames][kVoicesPerTrack];
    float right[kRunFrames][kVoicesPerTrack];
    float channels[kRunFrames][kVoicesPerTrack];
    float level[kRunFrames][kVoicesPerTrack];
    float k0[kRunFrames][kVoicesPerTrack];
    float k1[kRunFrames][kVoicesPerTrack];
    float k2[kRunFrames][kVoicesPerTrack];
    int from[kVoicesPerTrack];
};

struct VoiceRun {
    struct Start {
        int32_t frame;
        int32_t voice;
        NoteStartTrackChange change;
    };
    float left[kVoicesPerTrack][kRunFrames];
    float right[kVoicesPerTrack][kRunFrames];
    uint8_t sounding[kRunFrames];
    uint8_t stereo[kRunFrames];
    int voices = 0;
    // The note starts of the run in frame order, and in voice order within a frame. At most two a
    // voice (a normal note, then a legato one queued behind it), since notes queue only at row starts.
    Start starts[2 * kVoicesPerTrack];
    int startCount = 0;
    SynthStageRun stages;
};
// Renders frames (at most kRunFrames) of track t's voices into run; the caller has stepped the
// sequencer for the first frame, and no later frame of the run starts a row or a tick.
void renderTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run);

}  // namespace zumq
