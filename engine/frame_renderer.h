#pragma once
// The frame renderer: one output frame from the tracks, the echo, the reverb and the output stage.

#include "engine/engine_state.h"

namespace zumq {

// Clears the mix and reverb buses, steps the sequencer, then renders and chains every track.
void renderTracks(EngineState& engine);

void renderFrame(EngineState& engine);

// The output stage: master volume, song-volume ramp, master fade, clip and 16-bit rounding.
void finishFrame(MasterBus& master);

// Maps a clipped output value to 16 bits; NaN becomes 0 and the infinities +/-32767.
int32_t toOutputSample(float x);

}  // namespace zumq
