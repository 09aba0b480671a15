#pragma once
// Voice rendering: the per-frame voice loop of a track, the sample taps and the four-point
// interpolator shared with the synth oscillators.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

void renderTrackVoices(EngineState& engine, int t);
void computeTaps(uint32_t p, int32_t taps[4], int8_t loopMode, uint32_t frameCount, uint32_t loopEnd,
                 uint32_t loopStart);
float interpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction);

}  // namespace zumq
