#pragma once
// FilterCoefficientTable: the biquad coefficients p0..p4 for every cutoff index, resonance and
// biquad kind, one table for the process that every engine shares.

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

// The one table every engine reads, computed from biquadCoefficients on first use (thread-safe)
// and never changed after.
const FilterCoefficientTable& sharedFilterCoefficientTable();
// Fills every entry as the shared table holds them.
void buildFilterCoefficientTable(FilterCoefficientTable& table);
// The low-pass, high-pass, band-pass (0 dB peak) and notch biquads at 44100 Hz for cutoff index a
// and resonance b.
BiquadCoefficients biquadCoefficients(int a, int b, int kind);
float cutoffFrequency(int a);
float qDivisor(float x);
float bandwidthFactor(int b);

}  // namespace zumq
