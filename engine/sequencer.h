#pragma once
// The sequencer step: one frame of the song clock with the row start that reads every track's
// cell, and the pattern loop.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

// One frame of the song clock: row start, tick commands, then the advance. Returns 1 when the
// frame ended the last row of the order list and the song wraps to position 0.
int stepFrame(EngineState& engine);
// How many of the next frames (at most limit) of a playing song start neither a row nor a tick
// and do not end a row: over those the sequencer only counts, the clock the tracks see stays as
// it is, and every voice and track runs on its own.
int32_t quietFramesAhead(const SongClock& clock, int32_t limit);
void applyPatternLoop(EngineState& engine, int t);

// Moves the song to row 0 of position (taken modulo the order list; a stopped song plays again),
// between two frames. The row being cut short is recorded with the frames it lasted, so that
// the shown position keeps following what is heard.
void jumpToPosition(EngineState& engine, int32_t position);

}  // namespace zumq
