#pragma once
// Note triggering and voice allocation: the note passes of a row, the voice choice, queued notes
// and note starts. A new note never cuts a sounding voice: it waits on the voice until both of its
// levels have faded to 0 (a legato note takes the voice over at once).

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/voice_run.h"

namespace zumq {

// Row passes for track t, run in this order on the first frame of a row.
// A note in a column that owns a voice releases it (a legato note keeps its synth part going).
void releaseRetriggeredColumns(EngineState& engine, int t);
// Chooses a voice for every note of the row and queues the note on it (not on a muted track).
void triggerRowNotes(EngineState& engine, int t);
// A note-off releases the column's voice and gives it up.
void releaseNoteOffs(EngineState& engine, int t);

// First a free voice, then a released one with nothing queued, then the highest-numbered voice
// whose start stamp is below voice 0's (voice 0 when there is none).
int32_t findVoice(const EngineState& engine, int t, int count);
// A note of a row as it queues on a voice: the note and instrument bytes, the sample offset (units
// of 256 frames), the legato flag, the level the instrument's volumes are scaled by, and the order
// position and row that stamp it.
struct NoteRequest {
    int32_t note = 0;
    int32_t instrument = 0;
    int32_t sampleOffset = 0;
    int32_t legato = 0;
    float level = 1.0f;
    int32_t position = 0;
    int32_t row = 0;
};
void queueNote(EngineState& engine, int t, int v, const NoteRequest& request);
// Starts the voice's queued note; the caller has cleared the pending flag.
void startNote(EngineState& engine, int t, int v);
// The same, leaving the track's part of the start in change for applyNoteStartChange.
void startNoteDeferred(EngineState& engine, int t, int v, NoteStartTrackChange& change);
void applyNoteStartChange(Track& track, const NoteStartTrackChange& change);

// The voices a track renders: its polyphony, read as a signed count, at most 16.
inline int voiceCount(const Track& track) {
    const int count = static_cast<int8_t>(track.polyphony);
    return count < kVoicesPerTrack ? count : kVoicesPerTrack;
}
// 0 when the track is muted at the current order position.
inline bool trackEnabled(const EngineState& engine, int t) {
    return engine.arrangement.positionTrackEnable[engine.clock.currentPosition][t] != 0;
}

}  // namespace zumq
