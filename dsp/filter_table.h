#pragma once
// FilterCoefficientTable: the biquad coefficients p0..p4 for every cutoff index, resonance and
// biquad kind, built at every load.

namespace zumq {

constexpr int kBiquadCoefficientCount = 5;
constexpr int kCutoffIndexCount = 128;
constexpr int kResonanceCount = 128;
constexpr int kBiquadKindCount = 4;  // low-pass, high-pass, band-pass, notch

struct FilterCoefficientTable {
    // [coefficient][cutIndex][resonance][kind]; every entry finite
    float p[kBiquadCoefficientCount][kCutoffIndexCount][kResonanceCount][kBiquadKindCount] = {};
};

struct BiquadCoefficients {
    float p[kBiquadCoefficientCount] = {};
};

// Fills every entry from biquadCoefficients; run by the load-time reset.
void buildFilterCoefficientTable(FilterCoefficientTable& table);
// The low-pass, high-pass, band-pass (0 dB peak) and notch biquads at 44100 Hz for cutoff index a
// and resonance b.
BiquadCoefficients biquadCoefficients(int a, int b, int kind);
float cutoffFrequency(int a);
float qDivisor(float x);
float bandwidthFactor(int b);

}  // namespace zumq
