#pragma once
// Note triggering and voice allocation: the note passes of a row, the voice choice, queued notes
// and note starts.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

void releaseRetriggeredColumns(EngineState& engine, int t);
void triggerRowNotes(EngineState& engine, int t);
void releaseNoteOffs(EngineState& engine, int t);
int32_t findVoice(const EngineState& engine, int t, int count);
void queueNote(EngineState& engine, int t, int v, int32_t note, int32_t instrument, int32_t sampleOffset,
               int32_t legato, float level, int32_t position, int32_t row);
void startNote(EngineState& engine, int t, int v);

}  // namespace zumq
