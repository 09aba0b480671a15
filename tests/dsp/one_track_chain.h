#pragma once
// A test engine with one track run through the track chain frame by frame: what the voices would
// have summed goes in, what reached the mix bus comes out.

#include <memory>

#include "dsp/filter_table.h"
#include "dsp/track_chain.h"
#include "engine/engine_state.h"

namespace zumq {

// Track 0 with one voice, unit pan gains and gain, a neutral equaliser, no effect on and the given
// filter kind.
inline std::unique_ptr<EngineState> oneTrackEngine(int32_t filterKind) {
    auto engine = std::make_unique<EngineState>();
    engine->arrangement.trackCount = 1;
    Track& track = engine->tracks[0];
    track.polyphony = 1;
    track.effects.panGainLeft = track.effects.panGainRight = 1.0f;
    track.effects.panTargetLeft = track.effects.panTargetRight = 1.0f;
    resetTrackEqualiser(track.equaliser);
    track.filter.filterKind = filterKind;
    return engine;
}

struct FrameOut {
    float left, right;
};

// One frame of the chain on track 0 with the buses cleared first.
inline FrameOut runFrame(EngineState& engine, float left, float right, bool stereo, bool sounding = true) {
    MasterBus& master = engine.master;
    master.mixLeft = master.mixRight = master.reverbBusLeft = master.reverbBusRight = 0.0f;
    master.echoBusLeft = master.echoBusRight = 0.0f;
    engine.scratch.trackLeft = left;
    engine.scratch.trackRight = right;
    engine.scratch.trackStereo = stereo ? 1 : 0;
    engine.scratch.trackSounding = sounding ? 1 : 0;
    Track& track = engine.tracks[0];
    processTrackChain({engine.waveTables, engine.filterTable, engine.scratch, engine.master}, track.filter,
                      track.effects, track.equaliser, track.polyphony);
    return {master.mixLeft, master.mixRight};
}

}  // namespace zumq
