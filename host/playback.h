#pragma once
// Playback life cycle: the engine reset, the reset that ends a load, the start of playback and
// the fade-out. The feeder thread runs resetEngine itself once the master fade has reached 0.

#include "engine/engine_state.h"

namespace zumq {

void resetEngine(EngineState& engine);
void resetAfterLoad(EngineState& engine);
void startPlayback(EngineState& engine);

// Sets the fade target to 0 and polls every 10 ms until the feeder has reset the engine, the
// level is exactly 0, or renderingEnabled reads 0.
void fadeOutAndWait(EngineState& engine, const std::atomic<int32_t>& renderingEnabled);

}  // namespace zumq
