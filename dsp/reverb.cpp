#include "dsp/reverb.h"

#include "base/numeric.h"
#include "dsp/master_bus.h"

namespace zumq {

namespace {

// Program data: the all-pass times, scaled by reverbSize into delays.
constexpr float kAllpassTimes[kAllpassLines] = {44.1f, 50.1f, 60.1f, 70.1f, 73.1f, 79.1f, 64.0f, 55.0f, 20.0f, 32.0f};

constexpr int32_t kCombLast = kCombLineLength - 1;      // 99999: indexes wrap from above it by 99999
constexpr int32_t kAllpassLast = kAllpassLineLength - 1; // 5759: the same for the all-pass lines

// Settings outside the module's ranges (huge spacings or sizes) would leave an index outside its
// line; such an index is taken modulo the line instead. Values the rules produce are unchanged.
int32_t insideLine(int64_t index, int32_t length) {
    if (index >= 0 && index < length) return static_cast<int32_t>(index);
    const int64_t r = index % length;
    return static_cast<int32_t>(r < 0 ? r + length : r);
}

int32_t combReadStart(int64_t delay) {
    int64_t index = kCombLast - delay;
    if (index < 0) index += kCombLineLength;
    return insideLine(index, kCombLineLength);
}

int32_t stepComb(int32_t index) {
    const int32_t next = index + 1;
    return next > kCombLast ? next - kCombLast : next;
}

int32_t stepAllpass(int32_t index) {
    const int32_t next = index + 1;
    return next > kAllpassLast ? next - kAllpassLast : next;
}

int combLineCount(const Reverb& reverb) {
    return reverb.reverbCombCount < kMaxCombLines ? reverb.reverbCombCount : kMaxCombLines;
}

}  // namespace

void resetReverb(Reverb& reverb) {
    // 1. Empty comb lines
    for (int e = 0; e < kMaxCombLines; ++e)
        for (int32_t i = 0; i < kCombLineLength; ++i) reverb.reverbCombLineLeft[e][i] = reverb.reverbCombLineRight[e][i] = 0.0f;

    // 2. Comb reads: 8 * spacing behind the write on the left, 16 * spread more on the right
    for (int e = 0; e < combLineCount(reverb); ++e) {
        const int64_t spacing = reverb.reverbCombSpacing[e];
        reverb.reverbCombReadLeft[e] = combReadStart(8 * spacing);
        reverb.reverbCombReadRight[e] = combReadStart(8 * (spacing + 2 * int64_t{reverb.reverbStereoSpread}));
    }

    // 3. All-pass lines
    resetAllpasses(reverb);

    // 4. Tone filter and comb write
    reverb.reverbToneLeft = ResonantStage{};
    reverb.reverbToneRight = ResonantStage{};
    reverb.reverbCombWrite = kCombLast;
}

// Line k delays by the cyclic distance from the shared read index to its write index, that is by
// the write index set here (an index of 0 or 5759 means 5759 frames).
void resetAllpasses(Reverb& reverb) {
    for (int k = 0; k < kAllpassLines; ++k)
        for (int32_t i = 0; i < kAllpassLineLength; ++i) reverb.reverbAllpassLeft[k][i] = reverb.reverbAllpassRight[k][i] = 0.0f;
    reverb.reverbAllpassRead = kAllpassLast;
    for (int k = 0; k < kAllpassLines; ++k) {
        const int64_t time = roundToInt64(double(kAllpassTimes[k]) * double(reverb.reverbSize));
        int64_t write = kAllpassLast - time;
        if (write < 0) write += kAllpassLineLength;
        if (write > kAllpassLast) write -= kAllpassLast;
        reverb.reverbAllpassWrite[k] = insideLine(write, kAllpassLineLength);
    }
}

// Parallel feedback combs y[n] = g (x[n] + y[n - D]) summed from their delayed outputs, a resonant
// tone filter, then ten all-pass lines in series.
void processReverb(Reverb& reverb, MasterBus& master) {
    if (!reverb.reverbPresent) return;
    const int32_t w = reverb.reverbCombWrite;

    // 1., 2. Comb lines
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int e = 0; e < combLineCount(reverb); ++e) {
        const int32_t rl = reverb.reverbCombReadLeft[e];
        const int32_t rr = reverb.reverbCombReadRight[e];
        const double g = reverb.reverbCombGain[e];
        float* lineLeft = reverb.reverbCombLineLeft[e];
        float* lineRight = reverb.reverbCombLineRight[e];
        lineLeft[w] = roundToFloat((double(master.reverbBusLeft) + double(lineLeft[rl])) * g);
        lineRight[w] = roundToFloat((double(lineRight[rr]) + double(master.reverbBusRight)) * g);
        sumLeft = roundToFloat(double(sumLeft) + double(lineLeft[rl]));
        sumRight = roundToFloat(double(sumRight) + double(lineRight[rr]));
        reverb.reverbCombReadLeft[e] = stepComb(rl);
        reverb.reverbCombReadRight[e] = stepComb(rr);
    }

    // 3. Tone filter, f and q taken directly
    sumLeft = lowPassDirect(reverb.reverbToneLeft, sumLeft, reverb.reverbToneCutoff, reverb.reverbToneResonance);
    sumRight = lowPassDirect(reverb.reverbToneRight, sumRight, reverb.reverbToneCutoff, reverb.reverbToneResonance);

    // 4. All-pass lines in series, one shared read index
    const int32_t r = reverb.reverbAllpassRead;
    const double a = reverb.reverbAllpassGain;
    for (int k = 0; k < kAllpassLines; ++k) {
        const int32_t wk = reverb.reverbAllpassWrite[k];
        const float yLeft = roundToFloat(double(reverb.reverbAllpassLeft[k][r]) - a * double(sumLeft));
        reverb.reverbAllpassLeft[k][wk] = roundToFloat(double(sumLeft) + a * double(yLeft));
        sumLeft = yLeft;
        const float yRight = roundToFloat(double(reverb.reverbAllpassRight[k][r]) - a * double(sumRight));
        reverb.reverbAllpassRight[k][wk] = roundToFloat(double(sumRight) + a * double(yRight));
        sumRight = yRight;
        reverb.reverbAllpassWrite[k] = stepAllpass(wk);
    }

    // 5. Into the mix
    master.mixLeft = roundToFloat(double(master.mixLeft) + double(sumLeft));
    master.mixRight = roundToFloat(double(master.mixRight) + double(sumRight));

    // 6. Shared indexes
    reverb.reverbAllpassRead = stepAllpass(r);
    reverb.reverbCombWrite = stepComb(w);
}

}  // namespace zumq
