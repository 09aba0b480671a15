/*
 * Clears the track's scratch pair and flags and counts one more vibrato frame per call; the taps
 * are all 0 and the interpolator returns y0 unchanged.
 */
#include "sequencer/voice_render.h"

namespace zumq {

void renderTrackVoices(EngineState& engine, int t) {
    TrackScratch& scratch = engine.scratch;
    scratch.trackLeft = scratch.trackRight = 0.0f;
    engine.tracks[t].vibratoFrames += 1;
    scratch.trackStereo = 0;
    scratch.trackSounding = 0;
}

void computeTaps(uint32_t, int32_t taps[4], int8_t, uint32_t, uint32_t, uint32_t) {
    taps[0] = taps[1] = taps[2] = taps[3] = 0;
}

float interpolate4(float, float y0, float, float, uint32_t) { return y0; }

}  // namespace zumq
