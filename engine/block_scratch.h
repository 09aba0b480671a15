#pragma once
// The working memory of a render, in the engine's record (EngineState::blockScratch) as each
// worker's is in TrackWorkers, so that nothing is allocated, and no memory is tied to a thread,
// while rendering. Its contents last one run: no run reads what an earlier one left, so a copy of
// the engine's record renders the same.

#include "dsp/track_scratch.h"
#include "engine/voice_run.h"
#include "sequencer/song_clock.h"
#include "synth/voice_lane_bank.h"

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

// What one rendering thread works in over a run, whichever track it renders: the voice-lane bank
// its voice groups defer their output sections to, and the chain's scratch.
struct ThreadScratch {
    VoiceLaneBank lanes;
    TrackChainScratch chain;
};

// The tracks of a run on one thread with their lone synth voices pooled: a track whose lone synth
// voice defers its output sections to the pool keeps its voices' buffers and waits, its chain
// unrun, until the pool is full or the last track has rendered. Tracks share nothing within a
// run, so the order in which their chains run changes no bit.
struct PooledTracks {
    LoneVoicePool pool;
    VoiceRun waitingRuns[kVoiceLanes];  // one for each track that may wait: each holds a lane
    int waitingTracks[kVoiceLanes] = {};
    int waiting = 0;
};

// renderBlock's working memory on the thread that calls it: its own thread's scratch (also the
// caller's part when the run renders on the track workers), the pooled tracks, every track's
// outputs (also the workers' outputs), and the run's buses and reverb output.
struct BlockScratch {
    ThreadScratch thread;
    PooledTracks pooled;
    TrackRunOutput trackOutputs[kMaxTracks];
    float buses[6][kRunFrames];
    float reverb[2][kRunFrames];
};

}  // namespace zumq
