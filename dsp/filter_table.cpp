#include "dsp/filter_table.h"

namespace zumq {

void buildFilterCoefficientTable(FilterCoefficientTable&) {}
BiquadCoefficients biquadCoefficients(int, int, int) { return {}; }
float cutoffFrequency(int) { return 0.0f; }
float qDivisor(float) { return 0.0f; }
float bandwidthFactor(int) { return 0.0f; }

}  // namespace zumq
