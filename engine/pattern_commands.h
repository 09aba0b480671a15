#pragma once
// Pattern commands: the row-start commands (rows per beat, stop, vibrato, tempo) and the tick
// commands with the volume-byte release and the vibrato.

#include "engine/engine_state.h"
#include "sequencer/pattern_cell.h"

namespace zumq {

void applyRowCommands(EngineState& engine);
void applyTickCommands(EngineState& engine);

}  // namespace zumq
