#pragma once
// Voice rendering: the per-frame voice loop of a track and its sample part.

#include <cstdint>

#include "base/interpolator.h"
#include "engine/engine_state.h"

namespace zumq {

constexpr float kLevelStep = 0.0099999997764825821f;  // 0.01: every voice level moves by this per frame

// Renders every voice of track t into the track's scratch pair: starts queued notes whose voice
// has faded out, plays the sample parts and the synth parts, releases the voices of a muted track.
void renderTrackVoices(EngineState& engine, int t);

}  // namespace zumq
