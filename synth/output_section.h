#pragma once
// The output section of one channel of a synth voice: the soft clipper, then the voice filter with
// the frame's coefficients. The one-voice form (renderOutputSection) runs it, and the lanes form
// (synth/output_section_lanes) is tested against it.

#include <cstdint>

#include "synth/soft_clipper.h"
#include "synth/synth_preset.h"
#include "synth/voice_filter.h"

namespace zumq {

// k0, k1, k2: the ladder's p, f, fb or the one-pole pair's cutoff, keep, feedback; onePole and
// ladder: the channel's filter states, of which the filter type moves one.
[[gnu::always_inline]] inline float outputSectionChannel(float onePole[2], float ladder[5], float x, float k0, float k1,
                                                         float k2, int8_t filterType, float drive) {
    x = softClip(x, drive);
    if (filterType < kNoVoiceFilter) return onePolePairStep(onePole, x, k0, k1, k2, filterType != kOnePoleLowPass);
    if (filterType > kNoVoiceFilter) return ladderStep(ladder, x, {k0, k1, k2}, filterType > kLadderLowPass);
    return x;
}

}  // namespace zumq
