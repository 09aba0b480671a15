#pragma once
// Voice rendering: the per-frame voice loop of a track and its sample part.

#include <cstdint>

#include "base/interpolator.h"
#include "engine/engine_state.h"
#include "engine/note_trigger.h"
#include "synth/stage_lanes.h"

namespace zumq {

constexpr float kLevelStep = 0.0099999997764825821f;  // 0.01: every voice level moves by this per frame

// Renders every voice of track t into the track's scratch pair: starts queued notes whose voice
// has faded out, plays the sample parts and the synth parts, releases the voices of a muted track.
void renderTrackVoices(EngineState& engine, int t);

// A run of frames of one track's voices, rendered voice after voice (each with its own state in
// registers) for a stretch without song-clock events.
constexpr int kRunFrames = 256;
// The synth parts' output stages of a run, held back so that several voices' stages go side by
// side after every voice's front has run, one group of kStageLanes voices (0-3, 4-7, ...) to each
// record, its own cache lines so that groups rendered side by side share none: per frame and voice
// of the group the front's record and the voice's level; channels is kNoStage on the frames where
// the voice's synth part did not render or its stage has run already (a frame may put 0 channels
// through the stage: the left one still runs). A voice's stages from frame from[k] on are still
// to run.
constexpr float kNoStage = -1.0f;
struct alignas(64) SynthStageGroup {
    float left[kRunFrames][kStageLanes];
    float right[kRunFrames][kStageLanes];
    float channels[kRunFrames][kStageLanes];
    float level[kRunFrames][kStageLanes];
    float k0[kRunFrames][kStageLanes];
    float k1[kRunFrames][kStageLanes];
    float k2[kRunFrames][kStageLanes];
    int from[kStageLanes];
};
static_assert(kVoicesPerTrack % kStageLanes == 0, "a track's voices fill whole groups of lanes");

// What the voices of a run mark besides their own buffers: the track's flags of every frame and
// the note starts. Every voice writes them, so voices rendered side by side mark copies of their
// own, combined before the chain. Its own cache lines, so that copies side by side share none.
struct alignas(64) VoiceRunMarks {
    struct Start {
        int32_t frame;
        int32_t voice;
        NoteStartTrackChange change;
    };
    uint8_t sounding[kRunFrames];
    uint8_t stereo[kRunFrames];
    // The note starts of the run in frame order, and in voice order within a frame. At most two a
    // voice (a normal note, then a legato one queued behind it), since notes queue only at row starts.
    Start starts[2 * kVoicesPerTrack];
    int startCount = 0;
};
// Where a voice's synth part holds its stages back: lane lane of group (nullptr: not held).
struct StageSlot {
    SynthStageGroup* group = nullptr;
    int lane = 0;
};
// A group of lanes for the lone synth voices of several tracks, whose stages would otherwise run
// one frame after another: one long dependent chain a voice, which lanes side by side overlap. A
// lane's voice and the buffers its stages add to stay the caller's until runPooledStages.
struct StagePool {
    struct Lane {
        SynthVoice* voice;
        float* left;
        float* right;
    };
    SynthStageGroup stages;
    Lane lanes[kStageLanes];
    int count = 0;
};
struct VoiceRun : VoiceRunMarks {
    alignas(64) float left[kVoicesPerTrack][kRunFrames];
    alignas(64) float right[kVoicesPerTrack][kRunFrames];
    SynthStageGroup stages[kVoicesPerTrack / kStageLanes];
    int voices = 0;
    bool muted = false;
};
// Renders frames (at most kRunFrames) of track t's voices into run; the caller has stepped the
// sequencer for the first frame, and no later frame of the run starts a row or a tick.
// The same as beginTrackVoiceRun, renderVoiceGroupRun over every voice with run as the marks,
// then sortNoteStarts.
// With a pool that has lanes free, a group with one synth voice holds that voice's stages there;
// the track's buffers are then complete only after runPooledStages.
void renderTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run, StagePool* pool = nullptr);

// The parts of renderTrackVoiceRun that happen once a track: the vibrato's frame count, the
// voice count and the mute, into run.
void beginTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run);
// Voices firstVoice .. firstVoice + count - 1 of track t over the run (begun with
// beginTrackVoiceRun) into buffers, their flags and note starts into run (cleared first). It
// touches no voice outside the group, so groups of one track can render side by side when each
// starts at a multiple of kStageLanes (their held stages then share no record).
void renderVoiceGroupRun(EngineState& engine, int t, int frames, int firstVoice, int count, VoiceRun& buffers,
                         VoiceRunMarks& run, StagePool* pool = nullptr);
// The pool's held stages side by side, added to their voices' buffers; the pool is empty after.
void runPooledStages(StagePool& pool, int frames);
// Frame order, and voice order within a frame, as the chain applies them.
void sortNoteStarts(VoiceRunMarks& run);
// The flags of groups (OR-ed) and their note starts (in frame and voice order) into run.
void combineVoiceGroups(const VoiceRunMarks* groups, int groupCount, int frames, VoiceRunMarks& run);

}  // namespace zumq
