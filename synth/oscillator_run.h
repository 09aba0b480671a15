#pragma once
// The oscillators of one synth voice over a run of frames whose reads were planned one frame after
// another: each frame's positions, shape sums and gains in arrays. The four-point reads, the
// shaping and the join run in SIMD lanes across the frames (the instruction set chosen at run
// time, as for the sample part's runs); bit for bit the frame-at-a-time reads and join of
// synth/oscillator.h.

#include <cstdint>

#include "base/fixed32.h"
#include "synth/oscillator.h"

namespace zumq {

// One oscillator over the frames of a run: frame j reads at positions[j], with the shape column's
// sum shapeSums[j], times gains[j]. The caller guarantees that no end or loop rule moves a tap of
// any of these frames, so that the four taps are consecutive and inside the data.
struct OscillatorFrames {
    const int16_t* left = nullptr;   // nullptr: the oscillator is not heard
    const int16_t* right = nullptr;  // nullptr: no right read; equal to left: the right read is the left one
    float shape = 0.0f;              // the preset's shape factor, 0 for none
    const Fixed32* positions = nullptr;
    const double* shapeSums = nullptr;
    const double* gains = nullptr;
};

// left[j], right[j]: the joined output of frame j < frames, as joinOscillatorReads gives it.
void joinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames);

}  // namespace zumq
