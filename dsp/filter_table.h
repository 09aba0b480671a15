#pragma once
// FilterCoefficientTable: the biquad coefficients p0..p4 for every cutoff index, resonance and
// biquad kind, built at every load.

namespace zumq {

struct FilterCoefficientTable {
    float p[5][128][128][4] = {};  // [coefficient][cutIndex][resonance][kind]
};

}  // namespace zumq

namespace zumq {

struct BiquadCoefficients {
    float p[5] = {};
};

void buildFilterCoefficientTable(FilterCoefficientTable& table);
BiquadCoefficients biquadCoefficients(int a, int b, int kind);
float cutoffFrequency(int a);
float qDivisor(float x);
float bandwidthFactor(int b);

}  // namespace zumq
