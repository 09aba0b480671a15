#pragma once
// The oscillators of one synth voice over a stretch of steady frames: frames in which nothing but
// the oscillators' positions moves, so that every frame reads its oscillators with the same steps,
// shapes and gains and joins them the same way. The four-point reads, the shaping and the join
// run in SIMD lanes across the frames (the instruction set chosen at run time, as for the sample
// part's runs); bit for bit the frame-at-a-time reads and join of synth/oscillator.h.

#include <cstdint>

#include "base/fixed32.h"
#include "synth/oscillator.h"

namespace zumq {

// One oscillator over the stretch: frame j reads at position + j * step. The caller guarantees
// that no end or loop rule moves a tap of any of these frames, so that the four taps are
// consecutive and inside the data.
struct OscillatorStretch {
    const int16_t* left = nullptr;   // nullptr: the oscillator is not heard
    const int16_t* right = nullptr;  // nullptr: no right read; equal to left: the right read is the left one
    Fixed32 position = 0;
    Fixed32 step = 0;
    float shape = 0.0f;     // the preset's shape factor, 0 for none
    double shapeSum = 0.0;  // the shape column's sum
    double gain = 0.0;      // what the interpolated sample is multiplied by
};

// left[j], right[j]: the joined output of frame j < frames, as joinOscillatorReads gives it.
void joinOscillatorRun(const OscillatorStretch (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames);

}  // namespace zumq
