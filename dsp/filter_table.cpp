#include "dsp/filter_table.h"

#include <limits>

#include "base/numeric.h"
#include "base/output_rate.h"
#include "synth/fast_math.h"

namespace zumq {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSampleRate = kOutputRate;
constexpr float kCutoffCurve = 1.7f;   // exponent of the cutoff-index curve
constexpr float kNarrowest = 0.1f;     // 0.10000000149011612, the floor of qDivisor and bandwidthFactor

// sinh of the band-pass/notch bandwidth overflows single precision for resonance 0 at the top
// cutoff indexes. Taking the largest float instead keeps those entries finite: they come out at
// the limit the neighbouring entries approach (p0 = 1, p2 = -1, p4 = 1 for the band-pass), so a
// song that selects them gets a bounded filter instead of NaN.
float boundedSinh(float x) {
    const float y = sinhF(x);
    return isFiniteF(y) ? y : std::numeric_limits<float>::max();
}

// The cookbook's alpha: s / 2Q for the low- and high-pass, s * sinh(bandwidth term) for the
// band-pass and the notch.
float biquadAlpha(int a, int b, int kind, float w, float s) {
    if (kind <= 1) {
        const float x = roundToFloat(double((a + 70) * b) / 197.0);
        return roundToFloat(double(s) / double(qDivisor(x)));
    }
    const float spread = roundToFloat(double(bandwidthFactor(b)) * double(w) / double(s));
    return roundToFloat(double(s) * double(boundedSinh(spread)));
}

}  // namespace

// fastPow(float((a + 5) / 132), 1.7) * 13000 + 30: 79.40 Hz at a = 0, exactly 13030 Hz at a = 127.
float cutoffFrequency(int a) {
    const float x = roundToFloat(double(a + 5) / 132.0);
    return roundToFloat(double(fastPow(x, kCutoffCurve)) * 13000.0 + 30.0);
}

// fastPow(float(x / 127), 4) * 150 + 0.1; fastPow(0, 4) is 16 by the bit formulas, so x = 0 gives 2400.1.
float qDivisor(float x) {
    const float r = roundToFloat(double(x) / 127.0);
    return roundToFloat(double(fastPow(r, 4.0f)) * 150.0 + double(kNarrowest));
}

// fastPow(float(b / 127), 4) * 4 + 0.1; 64.1 at b = 0.
float bandwidthFactor(int b) {
    const float r = roundToFloat(double(b) / 127.0);
    return roundToFloat(double(fastPow(r, 4.0f)) * 4.0 + double(kNarrowest));
}

BiquadCoefficients biquadCoefficients(int a, int b, int kind) {
    // 1. Angular frequency at 44100 Hz
    const float w = roundToFloat(double(cutoffFrequency(a)) * kTwoPi / kSampleRate);
    const float s = sinF(w);
    const float c = cosF(w);

    // 2. Bandwidth
    const float alpha = biquadAlpha(a, b, kind, w, s);

    // 3. Numerator; the high-pass b1 = -(1 + c) is exact in double and keeps no rounding of its own
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;
    switch (kind) {
        case 0:
            b0 = b2 = roundToFloat((1.0 - double(c)) * 0.5);
            b1 = roundToFloat(1.0 - double(c));
            break;
        case 1:
            b0 = b2 = roundToFloat((1.0 + double(c)) * 0.5);
            b1 = -(1.0 + double(c));
            break;
        case 2:
            b0 = alpha;
            b1 = 0.0;
            b2 = -double(alpha);
            break;
        default:
            b0 = b2 = 1.0;
            b1 = roundToFloat(-2.0 * double(c));
            break;
    }

    // 4. Denominator
    const float a0 = roundToFloat(1.0 + double(alpha));
    const float a1 = roundToFloat(-2.0 * double(c));
    const float a2 = roundToFloat(1.0 - double(alpha));

    // 5. Normalised by a0
    BiquadCoefficients out;
    out.p[0] = roundToFloat(b0 / double(a0));
    out.p[1] = roundToFloat(b1 / double(a0));
    out.p[2] = roundToFloat(b2 / double(a0));
    out.p[3] = roundToFloat(-double(a1) / double(a0));
    out.p[4] = roundToFloat(-double(a2) / double(a0));
    return out;
}

namespace {

void computeFilterCoefficientTable(FilterCoefficientTable& table) {
    for (int a = 0; a < kCutoffIndexCount; ++a)
        for (int b = 0; b < kResonanceCount; ++b)
            for (int kind = 0; kind < kBiquadKindCount; ++kind) {
                const BiquadCoefficients k = biquadCoefficients(a, b, kind);
                for (int i = 0; i < kBiquadCoefficientCount; ++i) table.p[i][a][b][kind] = k.p[i];
            }
}

}  // namespace

// The table depends on nothing but constants, so it is computed once per process, on first use,
// and every engine reads that one: the same bits, without 65536 sines, cosines and powers per
// load, and 1.3 MB less in every engine record.
const FilterCoefficientTable& sharedFilterCoefficientTable() {
    static const FilterCoefficientTable* const computed = [] {
        auto* fresh = new FilterCoefficientTable;
        computeFilterCoefficientTable(*fresh);
        return fresh;
    }();
    return *computed;
}

void buildFilterCoefficientTable(FilterCoefficientTable& table) { table = sharedFilterCoefficientTable(); }

}  // namespace zumq
