#pragma once
// A track's run: its voices' buffers, summed in voice order and put through the track's chain over
// a run of frames, into the track's outputs for the buses. The one-thread path and the track
// workers finish every track through it.

#include "dsp/track_scratch.h"
#include "engine/engine_state.h"
#include "engine/voice_render.h"

namespace zumq {

// The outputs of one track over one run, after pan and gain, for the buses.
struct TrackRunOutput {
    float left[kRunFrames];
    float right[kRunFrames];
};
// What a thread needs to run a track's chain over a run: the voices' sum and the chain's pair.
struct TrackChainScratch {
    float sumLeft[kRunFrames];
    float sumRight[kRunFrames];
    TrackScratch chain;
};
// Track t's voices, rendered into run, summed in voice order and chained over a run of frames,
// with every note start's track change applied on its frame. It touches nothing of any other
// track and leaves the buses alone, so that tracks can render side by side.
void finishTrackRun(EngineState& engine, int t, int frames, const VoiceRun& run, TrackChainScratch& scratch,
                   TrackRunOutput& out);

}  // namespace zumq
