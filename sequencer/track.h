#pragma once
// Track: one column of the song with its own voices' settings, filter and effects chain.

#include <cstdint>

#include "dsp/track_effects.h"
#include "dsp/track_equaliser.h"
#include "dsp/track_filter.h"

namespace zumq {

struct Track {
    // Arrangement settings (signed counts: 0 or less makes the loops empty)
    int8_t noteColumnCount = 1;
    int8_t commandColumnCount = 1;
    uint8_t polyphony = 1;

    // Row-driven values
    float trackVolume = 0.0f;  // 0..1, the level every voice moves toward
    float trackPan = 0.0f;     // 0 left .. 1 right
    int32_t vibratoParam = 0;  // high nibble speed, low nibble depth; 0 = off
    int32_t vibratoFrames = 0; // frames since the last vibrato command; never reset

    // Column ownership: the voice each note column owns, -1 when none
    int32_t columnActive[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    int32_t columnVoice[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

    TrackFilter filter;
    TrackEffects effects;
    TrackEqualiser equaliser;
};

}  // namespace zumq
