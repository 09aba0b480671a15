#pragma once
// Reverb: parallel feedback comb lines, a resonant tone filter and ten all-pass lines in series.

#include <cstdint>

#include "dsp/resonant_stage.h"
#include "base/float_range.h"

namespace zumq {

constexpr int kMaxCombLines = 10;
constexpr int32_t kCombLineLength = 100000;
constexpr int kAllpassLines = 10;
constexpr int32_t kAllpassLineLength = 5760;

// The settings a running reverb accepts. The tone filter's f must lie strictly between 0 and 1
// (1 divides by zero); with a resonance above 1 or below -0.5 the tone filter grows without bound
// at some cutoffs, and an all-pass gain or a comb gain of magnitude 1 or more makes the lines grow
// without bound.
constexpr FloatRange kReverbToneCutoffRange{0.0f, 1.0f, true, true};
constexpr FloatRange kReverbToneResonanceRange{-0.5f, 1.0f};
constexpr FloatRange kReverbAllpassGainRange{-1.0f, 1.0f, true, true};
constexpr FloatRange kReverbCombGainRange{-1.0f, 1.0f, true, true};

struct Reverb {
    // Settings from the module
    uint8_t reverbPresent = 0;
    uint8_t reverbCombCount = 0;
    int32_t reverbCombSpacing[kMaxCombLines] = {};  // left delay = 8 * spacing frames
    float reverbCombGain[kMaxCombLines] = {};
    uint8_t reverbStereoSpread = 0;
    int32_t reverbSize = 0;  // scales the all-pass delays, 0..145
    float reverbAllpassGain = 0.0f;
    float reverbToneCutoff = 0.0f;
    float reverbToneResonance = 0.2f;

    // State
    float reverbCombLineLeft[kMaxCombLines][kCombLineLength] = {};
    float reverbCombLineRight[kMaxCombLines][kCombLineLength] = {};
    int32_t reverbCombWrite = 0;
    int32_t reverbCombReadLeft[kMaxCombLines] = {};
    int32_t reverbCombReadRight[kMaxCombLines] = {};
    ResonantStage reverbToneLeft, reverbToneRight;
    float reverbAllpassLeft[kAllpassLines][kAllpassLineLength] = {};
    float reverbAllpassRight[kAllpassLines][kAllpassLineLength] = {};
    int32_t reverbAllpassRead = 0;
    int32_t reverbAllpassWrite[kAllpassLines] = {};
};

void resetReverb(Reverb& reverb);
void resetAllpasses(Reverb& reverb);

}  // namespace zumq

namespace zumq {
struct MasterBus;
void processReverb(Reverb& reverb, MasterBus& master);
// processReverb's lines over a run of frames, from the run's reverb buses: every frame's output
// into out, for addReverbToMix frame by frame after the echo; the state is left as processReverb
// frame after frame leaves it. Nothing without a reverb.
void reverbRun(Reverb& reverb, const float* busLeft, const float* busRight, float* outLeft, float* outRight,
               int frames);
// The reverb's output of a frame into the mix.
void addReverbToMix(MasterBus& master, float left, float right);
}  // namespace zumq
