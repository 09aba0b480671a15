#pragma once
// Voice rendering: the per-frame voice loop of a track, the sample taps and the four-point
// interpolator shared with the synth oscillators.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

constexpr float kLevelStep = 0.0099999997764825821f;  // 0.01: every voice level moves by this per frame

// Renders every voice of track t into the track's scratch pair: starts queued notes whose voice
// has faded out, plays the sample parts and the synth parts, releases the voices of a muted track.
void renderTrackVoices(EngineState& engine, int t);

// taps = {p, p + 1, p + 2, p - 1} (tap 3 = 0 when p = 0), then held inside the sample: loop
// mode 0 holds every tap at frameCount - 1 or below, loop mode 1 sends every tap at or past
// min(loopEnd, frameCount - 1) to loopStart, other modes leave them. All comparisons unsigned.
// A mode-0 sample of zero frames has only its guard zeros: every tap reads entry 0.
void computeTaps(uint32_t p, int32_t taps[4], int8_t loopMode, uint32_t frameCount, uint32_t loopEnd,
                 uint32_t loopStart);

// One interpolated sample of voice [t][v] from data at the shared taps, scaled by the voice's
// sample level and slot gain and rounded once: float(interpolate4(...) * level * gain).
float fetchSample(const EngineState& engine, const int16_t* data, int t, int v, uint32_t fraction);

// Four-point, third-order optimal-2x polynomial interpolator in z-form, z = fraction / 2^32 - 0.5,
// its coefficients cut to five decimals in single precision; y0 sits at the integer position.
// Four equal inputs v give 0.99998 v (c0 = 0.99998 v, c2 = -0.00008 v), never exactly v.
float interpolate4(float ym1, float y0, float y1, float y2, uint32_t fraction);

}  // namespace zumq
