#include "dsp/track_chain.h"

#include "engine/numeric.h"

namespace zumq {

void processTrackChain(EngineState& engine, int) {
    MasterBus& master = engine.master;
    master.mixLeft = roundToFloat(double(engine.scratch.trackLeft) + master.mixLeft);
    master.mixRight = roundToFloat(double(engine.scratch.trackRight) + master.mixRight);
}

void resetTrackEqualiser(TrackEqualiser& equaliser) {
    equaliser = TrackEqualiser{};
    equaliser.lowSplit = roundToFloat(2.0 * double(sinF(0.06268937885761261f)));
    equaliser.highSplit = roundToFloat(2.0 * double(sinF(0.35618963837623596f)));
}

void resetTrackEffectState(EngineState& engine) {
    for (Track& track : engine.tracks) {
        TrackEffects& fx = track.effects;
        fx.chorusToneLeft = ResonantStage{};
        fx.chorusToneRight = ResonantStage{};
        fx.heldLeft = fx.heldRight = 0.0f;
        fx.retriggerMix = 0.0f;
        fx.retriggerCount = 0;
        fx.retriggerFade = 0;
        track.filter.cutoffSweep = 0.0f;
        track.filter.cutoff = 0.0f;
    }
}

float equalise(TrackEqualiser&, float x, int) { return x; }
float chorusTone(ResonantStage&, float x) { return x; }

}  // namespace zumq
