#pragma once
// The engine's life cycle: the engine reset, the reset that ends a load and the start of
// playback. The feeder thread runs resetEngine itself once the master fade has reached 0.

#include "engine/engine_state.h"

namespace zumq {

void resetEngine(EngineState& engine);
void resetAfterLoad(EngineState& engine);
void startPlayback(EngineState& engine);

}  // namespace zumq
