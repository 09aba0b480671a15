#pragma once
// The render callback: fills one region of the looping buffer with frames from the renderer.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

// What the feeder calls for each region it hands out; always renderRegion in the player.
using RenderCallback = void (*)(EngineState& engine, uint8_t* region, uint32_t bytes);

// One renderFrame per 4-byte frame, storing the low 16 bits of outLeft and outRight, left first,
// little-endian. Afterwards, also for an empty region, the engine is reset once the master fade
// has reached 0 (resetEngine does nothing while its latch is set).
void renderRegion(EngineState& engine, uint8_t* region, uint32_t bytes);

}  // namespace zumq
