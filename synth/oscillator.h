#pragma once
// One synth oscillator's read of a frame, and how a frame joins the reads of oscillator 1, the
// sub-oscillator and oscillator 2. The frame-at-a-time oscillator section and the oscillator
// runs of steady frames (synth/oscillator_run) read and join through these, so both give the
// same bits.

#include <cstdint>

#include "base/interpolator.h"
#include "base/numeric.h"

namespace zumq {

// Positive-half shaping: with shape factor F on, a channel whose sample at tap 0 is positive has
// its four samples scaled by 2s, s = float(F * sum), sum the shape destination's modulation sum; F on with a sum of 0 silences the
// positive half-waves.
inline double shapeWeight(float shape, double shapeSum, int16_t atTap0) {
    if (shape == 0.0f || atTap0 <= 0) return 1.0;
    return 2.0 * double(roundToFloat(double(shape) * shapeSum));
}

// The interpolated sample of data at taps = {p, p + 1, p + 2, p - 1}, shaped. Always inlined so
// that the taps stay in registers: passed through memory they cost a store-forwarding stall on
// every read.
[[gnu::always_inline]] inline float readOscillator(const int16_t* data, const int32_t taps[4], float shape,
                                                   double shapeSum, uint32_t fraction) {
    if (shape == 0.0f)  // weight 1: the samples convert exactly
        return interpolate4(float(data[uint32_t(taps[3])]), float(data[uint32_t(taps[0])]),
                            float(data[uint32_t(taps[1])]), float(data[uint32_t(taps[2])]), fraction);
    const double w = shapeWeight(shape, shapeSum, data[uint32_t(taps[0])]);
    const float ym1 = roundToFloat(double(data[uint32_t(taps[3])]) * w);
    const float y0 = roundToFloat(double(data[uint32_t(taps[0])]) * w);
    const float y1 = roundToFloat(double(data[uint32_t(taps[1])]) * w);
    const float y2 = roundToFloat(double(data[uint32_t(taps[2])]) * w);
    return interpolate4(ym1, y0, y1, y2, fraction);
}

// A frame reads oscillator 1, the sub-oscillator and oscillator 2, in that order.
constexpr int kOscillatorReads = 3;

// One oscillator's samples of a frame, each times gain and not yet rounded (the join rounds them
// alone or together with what they are added to). hasRight: the frame has two channels and the
// oscillator right data; a wave table feeds both channels, so its right read is the left one.
struct OscillatorRead {
    double left = 0.0;
    double right = 0.0;
    bool hasRight = false;
};

// The oscillator's read at taps = {p, p + 1, p + 2, p - 1} and fraction: the left data, and the
// right data unless right is nullptr (right equal to left: the same read).
[[gnu::always_inline]] inline OscillatorRead readOscillatorAt(const int16_t* left, const int16_t* right,
                                                              const int32_t taps[4], uint32_t fraction, float shape,
                                                              double shapeSum, double gain) {
    OscillatorRead read;
    read.left = double(readOscillator(left, taps, shape, shapeSum, fraction)) * gain;
    if (right != nullptr) {
        read.hasRight = true;
        read.right = right == left ? read.left : double(readOscillator(right, taps, shape, shapeSum, fraction)) * gain;
    }
    return read;
}

#include "synth/oscillator_mix-inl.h"  // IWYU pragma: export

inline float combineOscillators(int8_t combineMode, float a, float b) {
    return roundToFloat(combineOscillators(interpolator::DoubleOps{}, combineMode, double(a), double(b)));
}

// A frame's output from the reads of the oscillators heard in it, in the order of
// kOscillatorReads: oscillator 1 rounded, the sub-oscillator added and rounded, oscillator 2
// rounded and joined by the combine mode; a channel that no read reaches stays 0.
[[gnu::always_inline]] inline void joinOscillatorReads(const OscillatorRead (&reads)[kOscillatorReads],
                                                       const bool (&heard)[kOscillatorReads], int8_t combineMode,
                                                       float& left, float& right) {
    left = right = 0.0f;
    if (heard[0]) {
        left = roundToFloat(reads[0].left);
        if (reads[0].hasRight) right = roundToFloat(reads[0].right);
    }
    if (heard[1]) {
        left = roundToFloat(double(left) + reads[1].left);
        if (reads[1].hasRight) right = roundToFloat(double(right) + reads[1].right);
    }
    if (heard[2]) {
        left = combineOscillators(combineMode, left, roundToFloat(reads[2].left));
        if (reads[2].hasRight) right = combineOscillators(combineMode, right, roundToFloat(reads[2].right));
    }
}

}  // namespace zumq
