#pragma once
// SynthVoice: the two-oscillator subtractive synth that every voice of every track owns; it renders
// one frame per call from the SynthPreset copied in at note start.

#include <cstdint>

#include "base/fixed32.h"
#include "base/numeric.h"
#include "synth/envelope.h"
#include "synth/oscillator.h"
#include "synth/synth_preset.h"
#include "synth/voice_filter.h"

namespace zumq {

struct WaveTables;

constexpr uint64_t kWaveTableFactor = 65;  // wave-table steps are applied 65 times over

// The note's sample as the oscillators that play it read it, taken once at note start.
struct SynthSampleSource {
    const int16_t* left = nullptr;
    const int16_t* right = nullptr;  // read only where channels is 2
    uint8_t channels = 0;
    int8_t loopMode = 0;   // 1 loops; any other mode plays as no loop
    uint32_t end = 0;      // the loop end when the slot's loop mode is above 0, else its frame count
    int32_t loopLength = 0;  // the loop runs from end - loopLength to end; 0 without a loop
};

struct SynthVoice {
    SynthPreset preset;
    SynthSampleSource sample;

    // Oscillator positions (32.32 frames into their data) and whether each oscillator still runs
    // (0 once a one-shot oscillator has run off its end or its envelope has finished)
    Fixed32 osc1Position = 0, osc2Position = 0, subPosition = 0;
    int32_t osc1Active = 0, osc2Active = 0;

    // The two amplitude envelopes (non-zero states while the matching oscillator sounds) and the
    // two LFO depth envelopes
    Envelope envelopes[kEnvelopeCount];

    // Voice filter values and coefficients of the current frame
    float cutoff = 0.0f;
    float resonance = 0.0f;
    float onePoleKeep = 0.0f;
    float onePoleFeedback = 0.0f;

    // Oscillator amplitudes and glided steps (32.32, before the wave-table factor)
    float osc1Amp = 0.0f;
    float osc2Amp = 0.0f;
    Fixed32 osc1Step = 0;
    Fixed32 osc2Step = 0;

    // LFO phases: degree index 0..359 and frames counted toward the next degree
    int32_t lfo1Index = 0, lfo2Index = 0;
    int32_t lfo1StepCount = 0, lfo2StepCount = 0;
    float lfo1Out = 0.0f, lfo2Out = 0.0f;

    // Ladder filter states b0..b4
    float ladderLeft[5] = {};
    float ladderRight[5] = {};

    // Oscillator gains from the amplitude envelopes
    float osc1Gain = 0.0f, osc2Gain = 0.0f;
    float osc1VolBase = 0.0f, osc2VolBase = 0.0f;  // 1.0 when no LFO modulates that volume

    // One-pole-pair filter states s1, s2
    float onePoleLeft[2] = {};
    float onePoleRight[2] = {};

    // Working output of the frame being rendered
    float outLeft = 0.0f, outRight = 0.0f;

    // Cached from the last frame that computed them and reused while their inputs hold the same
    // bits: the modulation sums (of the matrix, which changes only through loadPreset, and of the
    // sources lfo2Out, lfo1Out and the two amplitude envelopes' levels) and the ladder's
    // coefficients (of cutoff and resonance). Envelopes and LFOs in sustain leave both unchanged
    // for many frames.
    double cachedModulationSums[8] = {};
    uint32_t cachedSumSources[4] = {};  // bit patterns
    uint8_t cachedSumsValid = 0;
    LadderCoefficients cachedLadder;
    uint32_t cachedLadderCutoff = 0, cachedLadderResonance = 0;  // bit patterns
    uint8_t cachedLadderValid = 0;
};

inline void loadPreset(SynthVoice& voice, const SynthPreset& source) {
    voice.preset = source;
    voice.cachedSumsValid = 0;
}
// Starts both envelopes and both LFO depths (legato 0), or keeps every state and only
// recomputes the segment lengths and rates (legato 1).
void synthNoteOn(SynthVoice& voice, int32_t legato);
// Every envelope in attack, decay or sustain goes into release.
void releaseSynth(SynthVoice& voice);
// Silences the voice; the preset copy and the lengths and rates other than the attack rates stay.
void resetSynth(SynthVoice& voice);
void stepEnvelopes(SynthVoice& voice);
void stepLfos(SynthVoice& voice, const WaveTables& tables);

// A synth frame renders in two sections. The oscillator section steps the oscillators, mixes
// them, works out the voice filter's coefficients and then steps the envelopes and LFOs; the output
// section runs the mix through the soft clipper and the voice filter. The output section reads
// nothing the oscillator section writes but this record, and the oscillator section nothing the
// output section writes, so a voice's output sections may run after several of its oscillator
// sections, in order (synth/voice_lane_bank.h).
// The input of one frame's output section: the oscillator mix, the channels that go through the
// section (2, or 1 when the frame is single-channel) and the voice filter's coefficients of the
// frame, the same for both channels: the ladder's p, f, fb or the one-pole pair's cutoff, keep,
// feedback (0 without a filter).
struct OutputSectionInput {
    float left = 0.0f, right = 0.0f;
    uint8_t channels = 1;
    float k0 = 0.0f, k1 = 0.0f, k2 = 0.0f;
};

// One frame's oscillator section; targetStep is the step oscillator 1 glides to.
OutputSectionInput renderOscillatorSection(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep);
// The oscillator section over a run of frames. The per-frame oscillator controls (each
// oscillator's path, step, shape and gain) are worked out one frame after another, once for
// frames whose controls are steady (the envelopes and LFO depths hold, no glide moves a step, no
// LFO moves a degree), and the oscillator reads of the whole run are batched and interpolated in
// one kernel (mixOscillatorRun). The run lasts while the voice sounds (synthSounds), the same
// oscillators run and are heard, each running one reads clear of its end and loop rules, and a
// one-shot one stays before its end. Renders at most limit (up to kOscillatorRunFrames) frames
// into run and returns their count, moving the voice on as that many renderOscillatorSection calls
// do; returns 0, changing nothing a frame's section would not, when the first frame's controls
// cannot be batched.
constexpr int kOscillatorRunFrames = 256;
struct OscillatorSectionRun {
    float left[kOscillatorRunFrames], right[kOscillatorRunFrames];                       // the oscillator mix
    float k0[kOscillatorRunFrames], k1[kOscillatorRunFrames], k2[kOscillatorRunFrames];  // the filter's coefficients
    uint8_t channels = 1;  // the same in every frame of a run
};
int renderOscillatorSectionRun(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, int limit,
                               OscillatorSectionRun& run);

// A voice's output-section outputs of a frame times its level, added to the frame's left and right:
// the left product rounded before the add; the right one only where the frame put two channels
// through the section.
inline void addSectionOutput(float outLeft, float outRight, bool twoChannels, float level, float& left,
                             float& right) {
    left = roundToFloat(double(left) + double(roundToFloat(double(level) * double(outLeft))));
    if (twoChannels) right = roundToFloat(double(right) + double(outRight) * double(level));
}

// One frame's output section: soft clipper and voice filter on each channel, the outputs times
// level added to left and right (addSectionOutput).
void renderOutputSection(SynthVoice& voice, const OutputSectionInput& input, float level, float& left, float& right);

// Renders one frame (oscillator section, then output section), its outputs times level added to
// left and right.
// targetStep is the step oscillator 1 glides to.
void renderSynth(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, float level, float& left,
                 float& right);

// Modulation sum of destination d: LFO 2, LFO 1, envelope 1, envelope 2 terms added in that
// order, in double and not rounded by itself.
double modulationSum(const SynthVoice& voice, int d);
// All eight destinations' modulation sums of the current sources.
const double* modulationSums(SynthVoice& voice);
const LadderCoefficients& ladderCoefficientsFor(SynthVoice& voice, float cutoff, float resonance);
// The voice renders while either amplitude envelope runs.
inline bool synthSounds(const SynthVoice& voice) {
    return voice.envelopes[kEnvelope1].state != kSegmentOff || voice.envelopes[kEnvelope2].state != kSegmentOff;
}
// Either oscillator plays the voice's own sample; the voice's sample part then stays silent.
inline bool playsSample(const SynthVoice& voice) {
    return voice.preset.osc1Wave == kWaveSample || voice.preset.osc2Wave == kWaveSample;
}

}  // namespace zumq
