#pragma once
// The per-track chain after the voices: crossfade, cutoff control and filter, clip, modulated
// delay, equaliser, pan, gain and the mix and send buses.

#include "engine/engine_state.h"

namespace zumq {

void processTrackChain(EngineState& engine, int t);
void resetTrackEqualiser(TrackEqualiser& equaliser);
// Engine-reset part of the chain: held values, crossfade, delay tone states, cutoff and sweep.
void resetTrackEffectState(EngineState& engine);
float equalise(TrackEqualiser& equaliser, float x, int ch);
float chorusTone(ResonantStage& state, float x);

}  // namespace zumq
