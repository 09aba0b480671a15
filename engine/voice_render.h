#pragma once
// Voice rendering: the per-frame voice loop of a track and its sample part.

#include <cstdint>

#include "base/interpolator.h"
#include "engine/engine_state.h"
#include "engine/note_trigger.h"
#include "engine/voice_run.h"
#include "synth/voice_lane_bank.h"

namespace zumq {

constexpr float kLevelStep = 0.0099999997764825821f;  // 0.01: every voice level moves by this per frame

// Renders every voice of track t into the track's scratch pair: starts queued notes whose voice
// has faded out, plays the sample parts and the synth parts, releases the voices of a muted track.
void renderTrackVoices(EngineState& engine, int t);

// A track's voices render in groups of kVoicesPerGroup (0-3, 4-7, ...), a group of lanes of the
// rendering thread's bank to each; groups rendered side by side are on threads with banks of their
// own, so they share no deferred section. Groups of
// four make 64 pieces of 16 tracks of 16 voices for the track workers to share; groups of two and
// eight measured no faster, single voices slower.
constexpr int kVoicesPerGroup = kVoiceLanes;
constexpr int kGroupsPerTrack = kVoicesPerTrack / kVoicesPerGroup;
// Voices first .. first + count - 1 of a track.
struct VoiceGroup {
    int first = 0;
    int count = 0;
};
// The groups of a track of voices voices: a track without voices still has one (empty) group, so
// that its chain runs.
inline int voiceGroupCount(int voices) {
    return voices > kVoicesPerGroup ? (voices + kVoicesPerGroup - 1) / kVoicesPerGroup : 1;
}
inline VoiceGroup voiceGroup(int voices, int g) {
    const int first = g * kVoicesPerGroup, left = voices - first;
    return {first, left < kVoicesPerGroup ? left : kVoicesPerGroup};
}

// Which lanes the synth voices of group g (lanes' group, among voices first .. first + count - 1
// of track t) defer their output sections to over a run, decided before any of them moves: two or
// more whose synth parts may render, the group's own; a lone one, a lane of the pool where the
// caller has one with a lane free; otherwise none, and each renders its sections frame by frame.
// The one rule of which voices share lanes, on one thread and on the workers.
enum class GroupLanes : uint8_t { kNone, kGroup, kPool };
GroupLanes groupLanes(const EngineState& engine, int t, int g, int first, int count, const LoneVoicePool* pool);
// The lanes a run's synth voices defer their output sections to: the rendering thread's bank (a
// group of lanes for each voice group), and the pool of lone voices where the caller has one.
struct VoiceLanes {
    VoiceLaneBank* bank = nullptr;
    LoneVoicePool* pool = nullptr;
};
// Renders frames (at most kRunFrames) of track t's voices into run; the caller has stepped the
// sequencer for the first frame, and no later frame of the run starts a row or a tick.
// The same as beginTrackVoiceRun, renderVoiceGroupRun over every voice with run as the marks,
// then sortNoteStarts.
// With a pool that has lanes free, a group with one synth voice defers that voice's output
// sections there; the track's buffers are then complete only after runLoneVoicePool.
void renderTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run, VoiceLanes lanes);

// The parts of renderTrackVoiceRun that happen once a track: the vibrato's frame count, the
// voice count and the mute, into run.
void beginTrackVoiceRun(EngineState& engine, int t, int frames, VoiceRun& run);
// The voices of one group of track t over the run (begun with beginTrackVoiceRun) into buffers,
// their flags and note starts into run (cleared first). It touches no voice outside the group, so
// groups of one track can render side by side, each on a thread with a bank of its own.
void renderVoiceGroupRun(EngineState& engine, int t, int frames, VoiceGroup group, VoiceRun& buffers,
                         VoiceRunMarks& run, VoiceLanes lanes);
// Frame order, and voice order within a frame, as the chain applies them.
void sortNoteStarts(VoiceRunMarks& run);
// The flags of groups (OR-ed) and their note starts (in frame and voice order) into run.
void combineVoiceGroups(const VoiceRunMarks* groups, int groupCount, int frames, VoiceRunMarks& run);

}  // namespace zumq
