#pragma once
// A track's run: its voices' buffers, summed in voice order and put through the track's chain over
// a run of frames, into the track's outputs for the buses. The one-thread path and the track
// workers finish every track through it.

#include "engine/block_scratch.h"
#include "engine/engine_state.h"
#include "engine/voice_run.h"

namespace zumq {

// Track t's voices, rendered into run, summed in voice order and chained over a run of frames,
// with every note start's track change applied on its frame. It touches nothing of any other
// track and leaves the buses alone, so that tracks can render side by side.
void finishTrackRun(EngineState& engine, int t, int frames, const VoiceRun& run, TrackChainScratch& scratch,
                   TrackRunOutput& out);

}  // namespace zumq
