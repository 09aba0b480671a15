#include "engine/track_run.h"

#include "base/run_sum.h"
#include "dsp/track_chain.h"
#include "engine/note_trigger.h"

namespace zumq {

void finishTrackRun(EngineState& engine, int t, int frames, const VoiceRun& run, TrackChainScratch& scratch,
                   TrackRunOutput& out) {
    Track& track = engine.tracks[t];
    TrackScratch& pair = scratch.chain;
    const ChainFrame chainFrame{engine.waveTables, engine.filterTable, pair, engine.master};
    // The voices' sums in voice order, every frame's on its own, so frames go side by side.
    for (int f = 0; f < frames; ++f) scratch.sumLeft[f] = scratch.sumRight[f] = 0.0f;
    for (int v = 0; v < run.voices; ++v) {
        addRunInto(scratch.sumLeft, run.left[v], frames);
        addRunInto(scratch.sumRight, run.right[v], frames);
    }
    // Then the chain over the stretches between note starts, with every note start's track change
    // applied on its frame, in voice order, before that frame's chain.
    int nextStart = 0;
    for (int f = 0; f < frames;) {
        for (; nextStart < run.startCount && run.starts[nextStart].frame == f; ++nextStart)
            applyNoteStartChange(track, run.starts[nextStart].change);
        const int next = nextStart < run.startCount ? run.starts[nextStart].frame : frames;
        const int end = next > f && next < frames ? next : frames;
        const ChainRun stretch{scratch.sumLeft + f, scratch.sumRight + f, run.sounding + f,
                               run.stereo + f,     out.left + f,        out.right + f};
        chainTrackRun(chainFrame, track.filter, track.effects, track.equaliser, track.polyphony, stretch, end - f);
        f = end;
    }
}

}  // namespace zumq
