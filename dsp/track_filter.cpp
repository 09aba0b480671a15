#include "dsp/track_filter.h"

#include "engine/engine_state.h"

namespace zumq {

void resetTrackFilterState(TrackFilter& filter) {
    for (int ch = 0; ch < 2; ++ch) {
        filter.stage1[ch] = ResonantStage{};
        filter.stage2[ch] = ResonantStage{};
        filter.biquad[ch] = BiquadState{};
    }
}

void updateCutoff(EngineState&, int) {}
void applyTrackFilter(EngineState& engine, int) {
    if (!engine.scratch.trackStereo) engine.scratch.trackRight = engine.scratch.trackLeft;
}
float biquadStep(BiquadState&, float in, const float*) { return in; }

}  // namespace zumq
