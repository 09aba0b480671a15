#include "dsp/reverb.h"

#include <algorithm>

#include "base/numeric.h"
#include "dsp/master_bus.h"
#include "dsp/reverb_lanes.h"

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

namespace {

// Parallel feedback combs y[n] = g (x[n] + y[n - D]) summed from their delayed outputs, a resonant
// tone filter, then ten all-pass lines in series: one frame's output for the mix.
void reverbFrame(Reverb& reverb, float busLeft, float busRight, float& outLeft, float& outRight) {
    const int32_t w = reverb.reverbCombWrite;

    // 1., 2. Comb lines
    float sumLeft = 0.0f, sumRight = 0.0f;
    for (int e = 0; e < combLineCount(reverb); ++e) {
        const int32_t rl = reverb.reverbCombReadLeft[e];
        const int32_t rr = reverb.reverbCombReadRight[e];
        const double g = reverb.reverbCombGain[e];
        float* lineLeft = reverb.reverbCombLineLeft[e];
        float* lineRight = reverb.reverbCombLineRight[e];
        lineLeft[w] = roundToFloat((double(busLeft) + double(lineLeft[rl])) * g);
        lineRight[w] = roundToFloat((double(lineRight[rr]) + double(busRight)) * g);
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
    outLeft = sumLeft;
    outRight = sumRight;

    // 6. Shared indexes
    reverb.reverbAllpassRead = stepAllpass(r);
    reverb.reverbCombWrite = stepComb(w);
}

// The index after frames steps that do not wrap, or wrap on the last.
int32_t stepsOn(int32_t index, int frames, int32_t last) {
    const int32_t next = index + frames;
    return next > last ? next - last : next;
}

// How many frames from now, up to limit, the lines can go frame for frame side by side: no index
// wraps before the stretch's last step, and no read meets a slot that the stretch writes before
// it. A comb line reads its slot after this frame's write (a read on the write index sees the
// new value), an all-pass line before it.
int laneFrames(const Reverb& reverb, int limit) {
    int frames = limit;
    const auto keepBelow = [&](int32_t most) { frames = most < frames ? int(most) : frames; };
    const int32_t w = reverb.reverbCombWrite, r = reverb.reverbAllpassRead;
    keepBelow(kCombLineLength - w);
    for (int e = 0; e < combLineCount(reverb); ++e) {
        for (const int32_t read : {reverb.reverbCombReadLeft[e], reverb.reverbCombReadRight[e]}) {
            keepBelow(kCombLineLength - read);
            if (read <= w) keepBelow(w - read);
        }
    }
    keepBelow(kAllpassLineLength - r);
    for (int k = 0; k < kAllpassLines; ++k) {
        const int32_t wk = reverb.reverbAllpassWrite[k];
        keepBelow(kAllpassLineLength - wk);
        if (r < wk) keepBelow(wk - r);
    }
    return frames;
}

// reverbFrame over frames frames side by side, which laneFrames allows: each line over every
// frame before the next line, the tone filter frame by frame.
void reverbLanes(Reverb& reverb, const float* busLeft, const float* busRight, float* outLeft, float* outRight,
                 int frames) {
    const int32_t w = reverb.reverbCombWrite, r = reverb.reverbAllpassRead;
    std::fill(outLeft, outLeft + frames, 0.0f);
    std::fill(outRight, outRight + frames, 0.0f);
    for (int e = 0; e < combLineCount(reverb); ++e) {
        int32_t& rl = reverb.reverbCombReadLeft[e];
        int32_t& rr = reverb.reverbCombReadRight[e];
        const float g = reverb.reverbCombGain[e];
        combLanes(reverb.reverbCombLineLeft[e] + w, reverb.reverbCombLineLeft[e] + rl, busLeft, outLeft, g, true, frames);
        combLanes(reverb.reverbCombLineRight[e] + w, reverb.reverbCombLineRight[e] + rr, busRight, outRight, g, false,
                  frames);
        rl = stepsOn(rl, frames, kCombLast);
        rr = stepsOn(rr, frames, kCombLast);
    }
    const ResonantCoefficients tone = resonantCoefficients(reverb.reverbToneCutoff, reverb.reverbToneResonance);
    for (int f = 0; f < frames; ++f) {
        outLeft[f] = resonantStep(reverb.reverbToneLeft, outLeft[f], tone);
        outRight[f] = resonantStep(reverb.reverbToneRight, outRight[f], tone);
    }
    for (int k = 0; k < kAllpassLines; ++k) {
        int32_t& wk = reverb.reverbAllpassWrite[k];
        allpassLanes(reverb.reverbAllpassLeft[k] + r, reverb.reverbAllpassLeft[k] + wk, outLeft,
                     reverb.reverbAllpassGain, frames);
        allpassLanes(reverb.reverbAllpassRight[k] + r, reverb.reverbAllpassRight[k] + wk, outRight,
                     reverb.reverbAllpassGain, frames);
        wk = stepsOn(wk, frames, kAllpassLast);
    }
    reverb.reverbAllpassRead = stepsOn(r, frames, kAllpassLast);
    reverb.reverbCombWrite = stepsOn(w, frames, kCombLast);
}

}  // namespace

void processReverb(Reverb& reverb, MasterBus& master) {
    if (!reverb.reverbPresent) return;
    float left, right;
    reverbFrame(reverb, master.reverbBusLeft, master.reverbBusRight, left, right);
    addReverbToMix(master, left, right);
}

void reverbRun(Reverb& reverb, const float* busLeft, const float* busRight, float* outLeft, float* outRight,
               int frames) {
    if (!reverb.reverbPresent) return;
    for (int f = 0; f < frames;) {
        const int n = laneFrames(reverb, frames - f);
        if (n < 2) {
            reverbFrame(reverb, busLeft[f], busRight[f], outLeft[f], outRight[f]);
            ++f;
        } else {
            reverbLanes(reverb, busLeft + f, busRight + f, outLeft + f, outRight + f, n);
            f += n;
        }
    }
}

// 5. Into the mix
void addReverbToMix(MasterBus& master, float left, float right) {
    master.mixLeft = roundToFloat(double(master.mixLeft) + double(left));
    master.mixRight = roundToFloat(double(master.mixRight) + double(right));
}

}  // namespace zumq
