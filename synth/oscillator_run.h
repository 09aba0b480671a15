#pragma once
// The oscillators of one synth voice over a run of frames whose reads were batched one frame after
// another: each frame's positions, shape sums and gains in arrays. The four-point reads, the
// shaping and the join run in SIMD lanes across the frames (the instruction set chosen at run
// time, as for the sample part's runs); bit for bit the frame-at-a-time reads and join of
// synth/oscillator.h.

#include <cstdint>

#include "base/fixed32.h"
#include "synth/oscillator.h"

namespace zumq {

// One oscillator over the frames of a run: frame j reads at positions[j], with the shape destination's
// modulation sum shapeSums[j], times gains[j]. The caller guarantees that no end or loop rule moves a tap of
// any of these frames, so that the four taps are consecutive and inside the data.
struct OscillatorFrames {
    const int16_t* left = nullptr;   // nullptr: the oscillator is not heard
    const int16_t* right = nullptr;  // nullptr: no right read; equal to left: the right read is the left one
    float shape = 0.0f;              // the preset's shape factor, 0 for none
    const Fixed32* positions = nullptr;
    const double* shapeSums = nullptr;
    const double* gains = nullptr;
};

// The frame reference: frame j's reads of the heard oscillators, joined into left and right.
inline void joinOscillatorFrame(const OscillatorFrames (&oscillators)[kOscillatorReads], int j, int8_t combineMode,
                                float& left, float& right) {
    OscillatorRead reads[kOscillatorReads];
    bool heard[kOscillatorReads] = {};
    for (int k = 0; k < kOscillatorReads; ++k) {
        const OscillatorFrames& o = oscillators[k];
        if (o.left == nullptr) continue;
        const Fixed32 p = o.positions[j];
        const uint32_t i = integerPart(p);
        const int32_t taps[4] = {int32_t(i), int32_t(i + 1), int32_t(i + 2), int32_t(i - 1)};
        reads[k] = readOscillatorAt(o.left, o.right, taps, fractionPart(p), o.shape, o.shapeSums[j], o.gains[j]);
        heard[k] = true;
    }
    joinOscillatorReads(reads, heard, combineMode, left, right);
}

// left[j], right[j]: joinOscillatorFrame of every frame j < frames.
void joinOscillatorRun(const OscillatorFrames (&oscillators)[kOscillatorReads], int8_t combineMode, float* left,
                       float* right, int frames);

}  // namespace zumq
